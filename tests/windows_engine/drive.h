#pragma once

#include <chrono>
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

}  // namespace qox::testing
