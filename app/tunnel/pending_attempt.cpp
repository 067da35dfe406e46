/*
 * Turns a stream of engine statuses into one outcome: a verdict, a cancel or a time-out. Listening
 * runs from construction, so a verdict that arrives before wait is kept, and wait then arms no
 * timer.
 */
#include "app/tunnel/pending_attempt.h"

namespace qox::app {

using core::TunnelState;

PendingAttempt::PendingAttempt(core::Scheduler& scheduler,
                               core::EventStream<core::TunnelStatusPtr>& statuses)
    : _scheduler(scheduler), _result(scheduler) {
  _listener = statuses.listen([this](const core::TunnelStatusPtr& status) { _onStatus(status); });
}

void PendingAttempt::_onStatus(const core::TunnelStatusPtr& status) {
  if (_result.isSet() || !status) return;
  if (status->state == TunnelState::connecting) _sawConnecting = true;
  // A disconnected left over from before the start is no verdict: in the sequence disconnected,
  // connecting, disconnected the third status ends the wait, not the first.
  const bool verdict = status->state == TunnelState::connected ||
                       status->state == TunnelState::error ||
                       (status->state == TunnelState::disconnected && _sawConnecting);
  if (!verdict) return;
  _result.setValue(Outcome{status, false});
  _listener.cancel();
}

void PendingAttempt::cancel() {
  _listener.cancel();
  _deadline.cancel();
  _result.setValue(Outcome{nullptr, false});
}

QCoro::Task<PendingAttempt::Outcome> PendingAttempt::wait(core::Duration timeout) {
  if (!_result.isSet()) {
    _deadline = _scheduler.singleShot(timeout, [this] {
      _result.setValue(Outcome{nullptr, true});
    });
  }
  Outcome outcome = co_await _result.wait();
  _deadline.cancel();
  co_return outcome;
}

}  // namespace qox::app
