/*
 * Checks the queue that keeps incoming links until the app is ready for them. offer() judges a
 * link by its size in bytes, not its content, and tells whether it was accepted and whether the
 * caller must deliver it now. takeAll() hands over what waited, in order of arrival, and switches
 * the queue to ready for good. Before that at most 16 links wait; afterwards accepted links are
 * never stored.
 */
#include "runner/link_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qox::runner {
namespace {

QByteArray bytes(qsizetype n) { return QByteArray(n, 'a'); }

TEST(LinkQueueTest, OfferBeforeTheAppIsReadyTakesOnlyLinksOfOneTo8191Bytes) {
  struct Case {
    const char* name;
    QByteArray link;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray(), false},
      {"one byte", bytes(1), true},
      {"8191 bytes (8192 with the NUL)", bytes(8191), true},
      {"8192 bytes (one over with the NUL)", bytes(8192), false},
      {"bad UTF-8 is still a link of bytes", QByteArray("qox://a\xff\xfe"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkQueue queue;
    const auto result = queue.offer(c.link);
    EXPECT_EQ(result.accepted, c.accepted);
    // Even an accepted link must not be delivered yet, as takeAll() has not been called.
    EXPECT_FALSE(result.deliverNow);
    EXPECT_EQ(queue.size(), c.accepted ? 1u : 0u);
  }
}

TEST(LinkQueueTest, SixteenWaitAndTheSeventeenthIsRefused) {
  LinkQueue queue;
  // Each link carries its number, so the loop below also proves the order.
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(queue.offer("qox://" + QByteArray::number(i)).accepted) << i;
  EXPECT_FALSE(queue.offer("qox://16").accepted);

  const auto links = queue.takeAll();
  ASSERT_EQ(links.size(), 16u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(links[static_cast<std::size_t>(i)], "qox://" + QByteArray::number(i));
}

TEST(LinkQueueTest, AfterTakeAllLinksPassStraightThroughWithoutALimitOnCount) {
  LinkQueue queue;
  queue.offer("qox://early");
  EXPECT_EQ(queue.takeAll().size(), 1u);
  EXPECT_TRUE(queue.appReady());

  for (int i = 0; i < 20; ++i) {
    const auto result = queue.offer("qox://late");
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.deliverNow);
  }
  EXPECT_EQ(queue.size(), 0u);
  // The size limit still holds once ready, and nothing is ever stored again.
  EXPECT_FALSE(queue.offer(bytes(8192)).accepted);
  EXPECT_FALSE(queue.offer(QByteArray()).accepted);
  EXPECT_TRUE(queue.takeAll().empty());
  EXPECT_TRUE(queue.appReady());
}

}  // namespace
}  // namespace qox::runner
