/*
 * Takes one ConnectionLimits of three places through a flood, a release and a second flood. A
 * place lasts as long as its Slot: take() gives one or nothing, and destroying it lowers held().
 * The steps share that object, so each expected count rests on the takes and releases before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "helper/connection_limits.h"

namespace qox::helper {
namespace {

TEST(ConnectionLimitsTest, EachUserHoldsAtMostItsShareAndRootHasNoLimit) {
  ConnectionLimits limits(3);
  const ConnectionAccount alice{"S-1-22-1-1000", false};
  const ConnectionAccount bob{"S-1-22-1-1001", false};
  const ConnectionAccount root{"S-1-22-1-0", true};
  bool first = false;

  std::vector<ConnectionLimits::Slot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = limits.take(alice, first);
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE(first);
    // The moved-from slot dies at the end of each turn and must not give the place back, or the
    // count below would not reach 3.
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits.take(alice, first).has_value());
  EXPECT_TRUE(first) << "the first refusal of a flood is told";
  EXPECT_FALSE(limits.take(alice, first).has_value());
  EXPECT_FALSE(first) << "later ones are not";
  EXPECT_EQ(limits.held(alice.sid), 3);

  // Another user, and root, are not held up by her.
  auto bobs = limits.take(bob, first);
  EXPECT_TRUE(bobs.has_value());
  std::vector<ConnectionLimits::Slot> roots;
  for (int i = 0; i < 10; ++i) {
    auto slot = limits.take(root, first);
    ASSERT_TRUE(slot.has_value());
    roots.push_back(std::move(*slot));
  }
  EXPECT_EQ(limits.held(root.sid), 0);

  // A connection that ends gives its place back, and a new flood is told again.
  held.pop_back();
  EXPECT_EQ(limits.held(alice.sid), 2);
  auto again = limits.take(alice, first);
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(limits.take(alice, first).has_value());
  EXPECT_TRUE(first);
  // Two slots go here and the third with again, which brings the count to 0.
  held.clear();
  again.reset();
  EXPECT_EQ(limits.held(alice.sid), 0);
}

}  // namespace
}  // namespace qox::helper
