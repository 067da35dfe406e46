/*
 * Checks on a fake clock that a resume claim is granted once per cooldown, and that the operation
 * fence counts up and tells its listener of the new value.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/supervision/native_operation_fence.h"
#include "app/supervision/resume_cooldown.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using qox::testing::FakeScheduler;

TEST(ResumeCooldown, GrantsOneResumePerThirtySeconds) {
  FakeScheduler scheduler;
  ResumeCooldown cooldown(scheduler);
  EXPECT_TRUE(cooldown.claim());
  scheduler.advance(10s);
  // A refused claim does not restart the cooldown: refusals at 10 s and 29 s still leave the next
  // grant at 30 s.
  EXPECT_FALSE(cooldown.claim());
  scheduler.advance(19s);
  EXPECT_FALSE(cooldown.claim());
  scheduler.advance(1s);  // 30 s after the first claim
  EXPECT_TRUE(cooldown.claim());
}

TEST(ResumeCooldown, ClearGrantsTheNextResumeAtOnce) {
  FakeScheduler scheduler;
  ResumeCooldown cooldown(scheduler);
  ASSERT_TRUE(cooldown.claim());
  cooldown.clear();
  // The cooldown's timer goes with the clear, so none is left to fire into the next cooldown.
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  EXPECT_TRUE(cooldown.claim());
}

TEST(ResumeCooldown, WithoutADesktopNeverCoolsDown) {
  FakeScheduler scheduler;
  ResumeCooldown cooldown(scheduler, false);
  EXPECT_TRUE(cooldown.claim());
  EXPECT_TRUE(cooldown.claim());
  EXPECT_EQ(scheduler.timersMade(), 0u);
}

TEST(NativeOperationFence, AdvanceGivesTheOldValueAndTellsListeners) {
  NativeOperationFence fence;
  // Starts at -1, a value the fence does not give here, so a listener that was not called shows.
  int heard = -1;
  auto sub = fence.listen([&](std::int64_t v) { heard = static_cast<int>(v); });
  const auto seen = fence.value();
  EXPECT_EQ(fence.advance(), 0);
  EXPECT_EQ(fence.value(), 1);
  EXPECT_EQ(heard, 1);
  EXPECT_NE(seen, fence.value());  // work that began before it no longer matches
}

}  // namespace
}  // namespace qox::app
