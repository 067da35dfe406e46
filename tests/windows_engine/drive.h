#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {

// Drives a task to its end on the real event loop, moving virtual time forward by `step`
// whenever the task waits on a timer and nothing else is left to do. Gives its result or
// rethrows its failure.
template <typename T>
T driveWithTime(QCoro::Task<T> task, FakeScheduler& scheduler,
                Duration step = std::chrono::milliseconds(50)) {
  auto outcome = std::make_shared<detail::TaskOutcome<T>>();
  auto runner = detail::capture<T>(std::move(task), outcome);
  for (int turn = 0; turn < 100000 && !outcome->done; ++turn) {
    runUntil([&] { return outcome->done || scheduler.activeTimers() > 0; },
             std::chrono::seconds(10), &scheduler);
    if (!outcome->done) scheduler.advance(step);
  }
  if (!outcome->done) failNotFinished();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// The same for a task that also waits on real I/O (an exchange over a socket on a worker):
// virtual time moves on by `step` only after the task set a new timer, so a time limit that
// runs beside the I/O never fires ahead of it. A task left waiting on an earlier timer alone
// needs the test to move time itself. Meant for tests with no other timers running.
template <typename T>
T driveWithIo(QCoro::Task<T> task, FakeScheduler& scheduler,
              Duration step = std::chrono::milliseconds(50)) {
  auto outcome = std::make_shared<detail::TaskOutcome<T>>();
  // A task runs from the moment it is made: a timer it already waits on counts as new, and so
  // do timers made while time moves (after a worker that had already finished).
  std::uint64_t seen = scheduler.timersMade();
  if (seen > 0 && scheduler.activeTimers() > 0) --seen;
  auto runner = detail::capture<T>(std::move(task), outcome);
  for (int turn = 0; turn < 100000 && !outcome->done; ++turn) {
    runUntil([&] { return outcome->done || scheduler.timersMade() > seen; },
             std::chrono::seconds(10), &scheduler);
    if (outcome->done || scheduler.timersMade() == seen) break;
    seen = scheduler.timersMade();
    scheduler.advance(step);
  }
  if (!outcome->done) failNotFinished();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace qox::testing
