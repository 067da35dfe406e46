/*
 * Pins down the virtual time that FakeScheduler offers: a wall clock and a monotonic clock that
 * stand still until the test calls advance, jump or shiftWall. advance stops at the due time of
 * one timer after another and runs posted work in between, while jump moves both clocks in one go.
 * Timers live only as long as their handles, and coroutines waiting in sleep resume as the same
 * virtual time passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeSchedulerTest, NothingMovesUntilTheTestMovesTime) {
  FakeScheduler s;
  const auto wall = s.now();
  int fired = 0;
  auto timer = s.singleShot(0s, [&] { ++fired; });
  s.post([&] { ++fired; });
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(s.now(), wall);
  // Even an advance of zero fires a timer that is already due and runs posted work, which gives
  // the two increments.
  s.advance(0s);
  EXPECT_EQ(fired, 2);
}

TEST(FakeSchedulerTest, AdvanceFiresDueTimersInDueOrderAtTheirOwnTime) {
  FakeScheduler s;
  const auto start = s.monotonicNow();
  std::vector<std::string> log;
  // The returned lambda outlives the call to at, so name is captured by value; a reference to the
  // parameter would dangle.
  auto at = [&](const char* name) {
    return [&, name] {
      log.push_back(std::string(name) + "@" + std::to_string((s.monotonicNow() - start) / 1ms));
    };
  };
  auto late = s.singleShot(300ms, at("late"));
  auto early = s.singleShot(100ms, at("early"));
  auto tieA = s.singleShot(200ms, at("tieA"));
  auto tieB = s.singleShot(200ms, at("tieB"));
  // One millisecond past the end of the advance, so it stays armed, while the timer due at exactly
  // 300 ms fires.
  auto beyond = s.singleShot(301ms, at("beyond"));
  s.advance(300ms);
  EXPECT_EQ(log, (std::vector<std::string>{"early@100", "tieA@200", "tieB@200", "late@300"}));
  EXPECT_TRUE(beyond.active());
  EXPECT_FALSE(early.active());
}

TEST(FakeSchedulerTest, PostedWorkRunsBetweenTimers) {
  FakeScheduler s;
  std::vector<std::string> log;
  auto first = s.singleShot(10ms, [&] {
    log.push_back("first");
    s.post([&] { log.push_back("posted by first"); });
  });
  // Due at the same instant as first, yet it must wait until the work that first posted has run.
  auto second = s.singleShot(10ms, [&] { log.push_back("second"); });
  s.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "posted by first", "second"}));
}

TEST(FakeSchedulerTest, PeriodicTimersFireOncePerPeriodOnAdvanceAndOnceOnJump) {
  FakeScheduler s;
  int ticks = 0;
  auto tick = s.periodic(30s, [&] { ++ticks; });
  // Ticks fall due at 30, 60 and 90 s; the next one, at 120 s, lies beyond the 95 s reached here.
  s.advance(95s);
  EXPECT_EQ(ticks, 3);
  s.jump(10min);  // the computer slept: one late tick, not twenty
  EXPECT_EQ(ticks, 4);
  // The jump ended at 95 + 600 = 695 s, so the rearmed tick is due at 725 s, just where this
  // advance ends.
  s.advance(30s);  // rearmed one interval after waking
  EXPECT_EQ(ticks, 5);
}

TEST(FakeSchedulerTest, JumpMovesBothClocksAndShiftWallOnlyTheWallClock) {
  FakeScheduler s;
  const auto wall = s.now();
  const auto mono = s.monotonicNow();
  s.jump(1h);
  EXPECT_EQ(s.now() - wall, 1h);
  EXPECT_EQ(s.monotonicNow() - mono, 1h);
  int fired = 0;
  auto timer = s.singleShot(1s, [&] { ++fired; });
  // The wall clock stands at +1h after the jump, so -2h leaves it at -1h. The timer follows the
  // monotonic clock and still has its full second to go.
  s.shiftWall(-2h);
  EXPECT_EQ(s.now() - wall, -1h);
  EXPECT_EQ(s.monotonicNow() - mono, 1h);
  EXPECT_EQ(fired, 0);
  s.advance(1s);
  EXPECT_EQ(fired, 1);
}

TEST(FakeSchedulerTest, CancelledAndDroppedTimersNeverFire) {
  FakeScheduler s;
  int fired = 0;
  auto cancelled = s.singleShot(1s, [&] { ++fired; });
  cancelled.cancel();
  {
    auto dropped = s.singleShot(1s, [&] { ++fired; });
  }
  // Declared ahead of its assignment so that the callback can name its own handle and cancel it
  // during the first tick.
  core::Timer selfCancelling;
  selfCancelling = s.periodic(1s, [&] {
    ++fired;
    selfCancelling.cancel();
  });
  s.advance(5s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(s.activeTimers(), 0u);
}

TEST(FakeSchedulerTest, TimersMadeByCallbacksFireWhenTheirTimeComesWithinTheSameAdvance) {
  FakeScheduler s;
  std::vector<int> at;
  const auto start = s.monotonicNow();
  core::Timer inner;
  auto outer = s.singleShot(1s, [&] {
    // Armed when the clock reads 1 s, so it is due at 1 + 2 = 3 s, not at 2 s.
    inner = s.singleShot(2s, [&] { at.push_back(int((s.monotonicNow() - start) / 1s)); });
  });
  s.advance(10s);
  EXPECT_EQ(at, std::vector<int>{3});
}

// Both parameters are references kept across suspensions, so the scheduler and the vector must
// outlive the task.
QCoro::Task<int> threeNaps(FakeScheduler& s, std::vector<int>& seen) {
  for (int i = 0; i < 3; ++i) {
    co_await s.sleep(900ms);
    seen.push_back(int(s.elapsed() / 1ms));
  }
  co_return 7;
}

TEST(FakeSchedulerTest, SleepResumesACoroutineAfterVirtualTime) {
  FakeScheduler s;
  std::vector<int> seen;
  auto task = threeNaps(s, seen);
  s.advance(1s);
  EXPECT_EQ(seen, std::vector<int>{900});
  // The clock goes from 1000 to 3000 ms, which covers the naps ending at 1800 and 2700 ms.
  s.advance(2s);
  EXPECT_EQ(seen, (std::vector<int>{900, 1800, 2700}));
  EXPECT_EQ(runTask(std::move(task), &s), 7);
}

}  // namespace
}  // namespace qox::testing
