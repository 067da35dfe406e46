/*
 * Pins the rules of State, a value cell that calls its listeners in order of registration when set
 * changes the value. Listeners may cancel each other or set the cell again during a notification,
 * and a subscription may outlive its cell.
 */
#include "app/container/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qox::app {
namespace {

TEST(State, NotifiesOnlyOnChangeInRegistrationOrder) {
  State<int> cell(1);
  std::vector<std::string> calls;
  auto a = cell.listen([&](int v) { calls.push_back("a" + std::to_string(v)); });
  auto b = cell.listen([&](int v) { calls.push_back("b" + std::to_string(v)); }, true);
  EXPECT_FALSE(cell.set(1));
  EXPECT_TRUE(cell.set(2));
  // The b1 comes from the true passed to listen, which reports the current value at once; set(1)
  // adds nothing, as the value was already 1.
  EXPECT_EQ(calls, (std::vector<std::string>{"b1", "a2", "b2"}));
}

TEST(State, SharedPointersCompareByIdentity) {
  State<std::shared_ptr<const std::string>> cell;
  int calls = 0;
  auto sub = cell.listen([&](const auto&) { ++calls; });
  auto first = std::make_shared<const std::string>("x");
  cell.set(first);
  cell.set(first);
  cell.set(std::make_shared<const std::string>("x"));  // equal text, new record
  EXPECT_EQ(calls, 2);
}

TEST(State, CancelledListenerIsNotCalledEvenMidNotification) {
  State<int> cell;
  std::vector<int> seen;
  core::Subscription second;
  auto first = cell.listen([&](int) { second.cancel(); });
  second = cell.listen([&](int v) { seen.push_back(v); });
  cell.set(5);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(cell.listenerCount(), 1u);
  first.cancel();
  EXPECT_EQ(cell.listenerCount(), 0u);
}

TEST(State, ListenerSettingTheValueLeavesLaterListenersWithTheNewest) {
  State<int> cell;
  std::vector<int> seen;
  auto clamp = cell.listen([&](int v) {
    if (v > 10) cell.set(10);
  });
  auto watch = cell.listen([&](int) { seen.push_back(cell.get()); });
  cell.set(42);
  EXPECT_EQ(cell.get(), 10);
  // One entry for each change, 42 and 10, but both read 10: clamp is registered first and has
  // lowered the value before watch looks.
  EXPECT_EQ(seen, (std::vector<int>{10, 10}));
}

TEST(State, SubscriptionOutlivingTheCellIsHarmless) {
  core::Subscription sub;
  {
    State<int> cell;
    sub = cell.listen([](int) {});
  }
  sub.cancel();
  SUCCEED();
}

}  // namespace
}  // namespace qox::app
