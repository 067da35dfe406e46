/*
 * Checks that an EventStream does not call listeners from publish but queues the values on its
 * scheduler, which hands them over in publish order. The tests move a FakeScheduler by hand with
 * runPending, so they can look at the state between publishing and delivery. A listener hears
 * values for as long as its Subscription is held and not cancelled, and closing or destroying the
 * stream ends it from the other side.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/event_stream.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {
namespace {

using qox::testing::FakeScheduler;

TEST(EventStreamTest, DeliversAfterThePublishingStepInOrderToEveryListener) {
  FakeScheduler s;
  EventStream<int> stream(s);
  std::vector<int> a, b;
  auto subA = stream.listen([&](int v) { a.push_back(v); });
  auto subB = stream.listen([&](int v) { b.push_back(v); });
  stream.publish(1);
  stream.publish(2);
  EXPECT_TRUE(a.empty());  // not during publish
  s.runPending();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1, 2}));
}

TEST(EventStreamTest, LateListenersSeeNothingEarlierAndLeaversSeeNothingLater) {
  FakeScheduler s;
  EventStream<int> stream(s);
  std::vector<int> early, late;
  auto subEarly = stream.listen([&](int v) { early.push_back(v); });
  stream.publish(1);
  // Joins between the two publishes. Value 1 is still undelivered at this point, yet late must not
  // get it, so who may hear a value is settled when it is published.
  auto subLate = stream.listen([&](int v) { late.push_back(v); });
  stream.publish(2);
  subEarly.cancel();  // before delivery: nothing more reaches it
  s.runPending();
  EXPECT_TRUE(early.empty());
  EXPECT_EQ(late, std::vector<int>{2});
}

TEST(EventStreamTest, CloseDeliversWhatWasPublishedAndDropsLaterValues) {
  FakeScheduler s;
  EventStream<int> stream(s);
  std::vector<int> seen;
  auto sub = stream.listen([&](int v) { seen.push_back(v); });
  stream.publish(1);
  stream.close();
  stream.publish(2);
  // Adding 100 would make a value that reached this late listener show up as 101 or 102, apart
  // from those sub receives.
  auto afterClose = stream.listen([&](int v) { seen.push_back(100 + v); });
  s.runPending();
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_TRUE(stream.closed());
  EXPECT_FALSE(afterClose.active());
  EXPECT_EQ(stream.listenerCount(), 0u);
}

TEST(EventStreamTest, ASubscriptionOutlivingItsStreamIsHarmless) {
  FakeScheduler s;
  Subscription sub;
  {
    EventStream<int> stream(s);
    sub = stream.listen([](int) {});
  }
  s.runPending();
  sub.cancel();
  SUCCEED();
}

TEST(EventStreamTest, TheOwnerHearsListenersComeAndGoUntilClose) {
  FakeScheduler s;
  std::vector<std::size_t> counts;
  Subscription outlived;
  {
    EventStream<int> stream(s);
    stream.onListenersChanged([&] { counts.push_back(stream.listenerCount()); });
    auto first = stream.listen([](int) {});
    auto second = stream.listen([](int) {});
    first.cancel();
    // Cancelling the same handle again must not call the owner a second time.
    first.cancel();
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1}));
    // Without this move, second would be destroyed before the stream, as locals go in reverse
    // order, and the owner would hear one more change.
    outlived = std::move(second);
    stream.publish(1);  // a delivery under way holds the stream's state past its end
  }
  outlived.cancel();
  s.runPending();
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1})) << "nothing heard after close";
}

}  // namespace
}  // namespace qox::core
