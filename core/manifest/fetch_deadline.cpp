/*
 * Runs one timer for the whole budget and fails the waiting steps when it fires.
 */
#include "core/manifest/fetch_deadline.h"

namespace qox::core {

FetchDeadline::FetchDeadline(Scheduler& scheduler, Duration budget)
    : _scheduler(scheduler), _budget(budget) {
  _timer = _scheduler.singleShot(budget, [this] { fire(); });
}

void FetchDeadline::cancel() { _timer.cancel(); }

void FetchDeadline::fire() {
  _expired = true;
  // Leave erases from _waiting, so the loop walks a separate map.
  auto waiting = std::move(_waiting);
  _waiting.clear();
  for (auto& [id, fail] : waiting) fail();
}

}  // namespace qox::core
