/*
 * Races a step against a time limit in virtual time: withTimeout passes on the step's value or
 * error if that comes first, and throws a TimeoutError otherwise. observe awaits the race and
 * writes its ending as text into a Watch, so one table can compare values, failures and timeouts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/with_timeout.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/task_watch.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::answerAfter;
using qox::testing::FakeScheduler;
using qox::testing::Watch;

QCoro::Task<> failAfter(Scheduler& s, Duration d) {
  co_await s.sleep(d);
  throw std::runtime_error("step failed");
}

template <typename T>
QCoro::Task<> observe(QCoro::Task<T> task, Watch& watch) {
  try {
    // A void task has no value to turn into text, so that case needs its own branch at compile
    // time.
    if constexpr (std::is_void_v<T>) {
      co_await task;
      watch.outcome = "done";
    } else {
      watch.outcome = std::to_string(co_await task);
    }
  } catch (const TimeoutError& e) {
    watch.outcome = e.text() + " after " + std::to_string(e.limit() / 1ms) + " ms";
  } catch (const std::exception& e) {
    watch.outcome = e.what();
  }
  watch.done = true;
}

TEST(WithTimeoutTest, TheFirstOutcomeWinsAndTheLoserIsDropped) {
  struct Case {
    const char* name;
    Duration stepTakes;
    bool stepFails;
    Duration limit;
    const char* outcome;
  } cases[] = {
      {"step first", 1s, false, 2s, "7"},
      {"limit first", 3s, false, 2s, "TimeoutException: no answer after 2000 ms"},
      {"step fails first", 1s, true, 2s, "step failed"},
      {"limit before a failing step", 3s, true, 2s, "TimeoutException: no answer after 2000 ms"},
  };
  for (const auto& c : cases) {
    FakeScheduler s;
    Watch watch;
    if (c.stepFails) {
      observe(withTimeout(s, failAfter(s, c.stepTakes), c.limit, "no answer"), watch);
    } else {
      observe(withTimeout(s, answerAfter(s, c.stepTakes, 7), c.limit, "no answer"), watch);
    }
    // Stops at the earlier of the two times, such as 1 s for a 1 s step under a 2 s limit, so the
    // result must be there without waiting for the loser.
    s.advance(std::min(c.stepTakes, c.limit));
    EXPECT_TRUE(watch.done) << c.name;
    EXPECT_EQ(watch.outcome, c.outcome) << c.name;
    // In the last row the step throws at 3 s, after the timeout at 2 s; that late error must not
    // escape.
    s.advance(10s);  // the loser finishes quietly
    EXPECT_EQ(s.activeTimers(), 0u) << c.name;
  }
}

TEST(WithTimeoutTest, AStepThatIsAlreadyDoneNeedsNoTime) {
  FakeScheduler s;
  Watch watch;
  observe(withTimeout(s, answerAfter(s, 0s, 3), 1s, "no answer"), watch);
  s.advance(0s);
  EXPECT_EQ(watch.outcome, "3");
}

}  // namespace
}  // namespace qox::core
