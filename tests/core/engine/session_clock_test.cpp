/*
 * Checks that a session clock adds up only the time spent running, by moving a fake time source by
 * hand and reading the total after each change of state. No test waits in real time, so the
 * expected figures are exact.
 */
#include <gtest/gtest.h>

#include "core/engine/session_clock.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;

class SessionClockTest : public ::testing::Test {
 protected:
  // Declared before the clock because members are built in this order and the clock's initialiser
  // calls into it.
  qox::testing::FakeScheduler time;
  SessionClock clock{time.clock()};
};

TEST_F(SessionClockTest, AccumulatesConnectedTimeAcrossAPause) {
  clock.start();
  time.advance(10s);
  clock.pause();
  EXPECT_TRUE(clock.paused());
  EXPECT_FALSE(clock.runOpen());
  time.advance(10s);
  clock.resume();
  time.advance(5s);
  EXPECT_EQ(clock.elapsed(), 15s);
  EXPECT_FALSE(clock.paused());
  EXPECT_TRUE(clock.runOpen());
}

TEST_F(SessionClockTest, RepeatedPauseOrResumeChangesNothing) {
  clock.start();
  time.advance(10s);
  clock.pause();
  time.advance(3s);
  clock.pause();
  EXPECT_EQ(clock.elapsed(), 10s);
  clock.resume();
  time.advance(2s);
  clock.resume();  // already running: the run keeps its start
  time.advance(2s);
  // 10 s before the pause, then 2 s and 2 s. A second resume that restarted the run would give 12
  // s.
  EXPECT_EQ(clock.elapsed(), 14s);
}

TEST_F(SessionClockTest, ResetAndStartBeginAgainFromZero) {
  clock.start();
  time.advance(7s);
  clock.reset();
  EXPECT_EQ(clock.elapsed(), 0s);
  EXPECT_FALSE(clock.runOpen());
  EXPECT_FALSE(clock.paused());
  time.advance(5s);
  EXPECT_EQ(clock.elapsed(), 0s);

  clock.resume();  // resume on an idle clock opens a run
  time.advance(4s);
  clock.pause();
  clock.start();  // from paused: running from zero
  time.advance(1s);
  EXPECT_EQ(clock.elapsed(), 1s);
  EXPECT_FALSE(clock.paused());
}

TEST_F(SessionClockTest, PauseOnAnIdleClockDoesNotMarkItPaused) {
  clock.pause();
  EXPECT_FALSE(clock.paused());
  EXPECT_EQ(clock.elapsed(), 0s);
}

}  // namespace
}  // namespace qox::core
