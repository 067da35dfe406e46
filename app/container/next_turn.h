#pragma once

#include <coroutine>

#include "core/runtime/scheduler.h"

namespace qox::app {

// co_await nextTurn(scheduler): resumes through the scheduler's queue, after the work posted
// before it (such as the delivery of a snapshot emitted by the step just awaited).
inline auto nextTurn(core::Scheduler& scheduler) {
  struct Awaiter {
    core::Scheduler& scheduler;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
      scheduler.post([waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{scheduler};
}

}  // namespace qox::app
