/*
 * Drives an attempt's wait with published tunnel statuses and a fake clock, and looks at how the
 * wait ends: with a status, with a time-out, or with neither after a cancel. The await helper runs
 * the wait as a task and copies its outcome into a Verdict, which the tests inspect between
 * scheduler steps.
 */
#include "app/tunnel/pending_attempt.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;
using core::TunnelStatus;

// The done flag tells a wait still running from one that ended with an empty outcome, as a cancel
// gives.
struct Verdict {
  bool done = false;
  PendingAttempt::Outcome outcome;
};

// Keeps references across the suspension, so the attempt and the verdict must outlive the task.
QCoro::Task<> await(PendingAttempt& attempt, core::Duration timeout, Verdict& verdict) {
  verdict.outcome = co_await attempt.wait(timeout);
  verdict.done = true;
}

TEST(PendingAttempt, TheVerdictIsConnectedErrorOrADisconnectAfterConnecting) {
  struct Case {
    const char* name;
    std::vector<TunnelState> statuses;
    std::optional<TunnelState> verdict;  // none: still waiting
  } cases[] = {
      {"connected", {TunnelState::connecting, TunnelState::connected}, TunnelState::connected},
      {"error", {TunnelState::connecting, TunnelState::error}, TunnelState::error},
      {"stopped after connecting",
       {TunnelState::connecting, TunnelState::disconnected},
       TunnelState::disconnected},
      {"a disconnect before connecting is no verdict", {TunnelState::disconnected}, std::nullopt},
      {"connected without connecting",
       {TunnelState::disconnected, TunnelState::connected},
       TunnelState::connected},
      {"only connecting", {TunnelState::connecting}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qox::testing::FakeScheduler scheduler;
    core::EventStream<core::TunnelStatusPtr> statuses(scheduler);
    PendingAttempt attempt(scheduler, statuses);
    Verdict verdict;
    // A QCoro task starts running at once, so the wait is entered before the first status is
    // published.
    auto task = await(attempt, 30s, verdict);
    for (const auto state : c.statuses) statuses.publish(TunnelStatus::of(state));
    scheduler.runPending();
    EXPECT_EQ(verdict.done, c.verdict.has_value());
    if (c.verdict) {
      ASSERT_TRUE(verdict.outcome.status);
      EXPECT_EQ(verdict.outcome.status->state, *c.verdict);
      EXPECT_EQ(statuses.listenerCount(), 0u);
    }
    // Ends the cases that are still waiting; where a verdict came already, the cancel changes
    // nothing checked here.
    attempt.cancel();
    scheduler.runPending();
    EXPECT_TRUE(verdict.done);
  }
}

TEST(PendingAttempt, TheTimeOutCountsFromTheWaitAndCancelEndsItWithNone) {
  qox::testing::FakeScheduler scheduler;
  core::EventStream<core::TunnelStatusPtr> statuses(scheduler);
  {
    PendingAttempt attempt(scheduler, statuses);
    scheduler.advance(10s);  // before the wait: not counted
    Verdict verdict;
    auto task = await(attempt, 30s, verdict);
    // The clock now stands just short of 40s. A time-out counted from construction would have
    // fired at 30s.
    scheduler.advance(30s - 1us);
    EXPECT_FALSE(verdict.done);
    scheduler.advance(1us);
    ASSERT_TRUE(verdict.done);
    EXPECT_TRUE(verdict.outcome.timedOut);
    EXPECT_FALSE(verdict.outcome.status);
  }
  PendingAttempt attempt(scheduler, statuses);
  Verdict verdict;
  auto task = await(attempt, 30s, verdict);
  attempt.cancel();
  // Neither a late status nor the passing of the full time-out may fill the outcome of a cancelled
  // wait.
  statuses.publish(TunnelStatus::of(TunnelState::connected));
  scheduler.advance(1min);
  ASSERT_TRUE(verdict.done);
  EXPECT_FALSE(verdict.outcome.timedOut);
  EXPECT_FALSE(verdict.outcome.status);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

}  // namespace
}  // namespace qox::app
