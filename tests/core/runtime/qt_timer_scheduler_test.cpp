/*
 * Runs QtTimerScheduler on a real Qt event loop and real clocks, so posted work and timers move
 * only while runUntil or runTask keeps the loop going. The checks on time use lower bounds and
 * wide margins, as real timers may fire late.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/event_loop.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::runTask;
using qox::testing::runUntil;

TEST(QtTimerSchedulerTest, PostsQueuedWorkInOrder) {
  QtTimerScheduler s;
  std::vector<int> seen;
  s.post([&] { seen.push_back(1); });
  s.post([&] { seen.push_back(2); });
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(QtTimerSchedulerTest, FiresTimersAndStopsWhenTheHandleGoes) {
  QtTimerScheduler s;
  int once = 0, repeated = 0, dropped = 0;
  auto single = s.singleShot(1ms, [&] { ++once; });
  auto tick = s.periodic(1ms, [&] { ++repeated; });
  {
    auto gone = s.singleShot(1ms, [&] { ++dropped; });
  }
  ASSERT_TRUE(runUntil([&] { return once == 1 && repeated >= 3; }));
  EXPECT_FALSE(single.active());
  EXPECT_TRUE(tick.active());
  tick.cancel();
  const int stoppedAt = repeated;
  // The condition is never true, so this simply runs the loop for 20 ms, long enough for a 1 ms
  // timer that was still armed to tick again.
  runUntil([] { return false; }, 20ms);
  EXPECT_EQ(repeated, stoppedAt);
  EXPECT_EQ(dropped, 0);
}

TEST(QtTimerSchedulerTest, SleepsOnRealTimeAndReadsTheSystemClock) {
  QtTimerScheduler s;
  const auto before = s.monotonicNow();
  runTask(s.sleep(5ms));
  EXPECT_GE(s.monotonicNow() - before, 5ms);
  EXPECT_LE(std::chrono::abs(s.now() - systemNow()), 1s);
}

}  // namespace
}  // namespace qox::core
