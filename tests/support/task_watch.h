#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "core/runtime/scheduler.h"

namespace qox::testing {

// A step that answers `value` once `delay` has passed on the scheduler.
inline QCoro::Task<int> answerAfter(core::Scheduler& scheduler, core::Duration delay, int value) {
  co_await scheduler.sleep(delay);
  co_return value;
}

// What a test saw of a task it started: whether it ended, and how (its value or its error).
struct Watch {
  bool done = false;
  std::string outcome;
};

}  // namespace qox::testing
