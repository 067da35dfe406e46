/*
 * Runs coroutine steps against one shared time budget on a fake scheduler and checks how they end:
 * with the step's value, or with the text of the timeout error. A helper coroutine passes the step
 * to the deadline and records the outcome in a watch, which the tests read after advancing time by
 * hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/manifest/fetch_deadline.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/task_watch.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::answerAfter;
using qox::testing::FakeScheduler;
using qox::testing::Watch;

// The tests drop the returned task and the coroutine runs on detached, so whatever is passed by
// reference must outlive it.
QCoro::Task<> observe(FetchDeadline& deadline, Scheduler& s, Duration stepTakes, Watch& watch,
                      int* started = nullptr) {
  try {
    const int value = co_await deadline.bound<int>([&s, stepTakes, started] {
      if (started) ++*started;
      return answerAfter(s, stepTakes, 5);
    });
    watch.outcome = std::to_string(value);
  } catch (const TimeoutError& e) {
    watch.outcome = e.text();
  }
  watch.done = true;
}

TEST(FetchDeadlineTest, StepsShareOneBudget) {
  FakeScheduler s;
  FetchDeadline deadline(s, 10s);
  Watch first, second;
  observe(deadline, s, 6s, first);
  s.advance(6s);
  EXPECT_EQ(first.outcome, "5");
  observe(deadline, s, 6s, second);  // only 4 s of budget left
  s.advance(4s);
  EXPECT_TRUE(second.done);
  EXPECT_EQ(second.outcome, "TimeoutException: the catalog fetch ran out of its budget");
  // The second step's own answer is due at 12 s, after the timeout at 10 s, so time runs past it
  // while the locals still exist.
  s.advance(10s);
}

TEST(FetchDeadlineTest, ASpentBudgetStartsNoFurtherStep) {
  FakeScheduler s;
  FetchDeadline deadline(s, 1s);
  s.advance(1s);
  EXPECT_TRUE(deadline.expired());
  Watch watch;
  int started = 0;
  observe(deadline, s, 0s, watch, &started);
  s.advance(0s);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(watch.outcome, "TimeoutException: the catalog fetch ran out of its budget");
}

TEST(FetchDeadlineTest, ACancelledDeadlineNeverFires) {
  FakeScheduler s;
  FetchDeadline deadline(s, 1s);
  deadline.cancel();
  Watch watch;
  observe(deadline, s, 5s, watch);
  s.advance(5s);
  EXPECT_FALSE(deadline.expired());
  EXPECT_EQ(watch.outcome, "5");
  EXPECT_EQ(deadline.budget(), 1s);
}

}  // namespace
}  // namespace qox::core
