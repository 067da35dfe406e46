#pragma once

#include <qcoro/qcorotask.h>

#include "core/engine/tunnel_status.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// The engine's verdict on one start: listens to the engine's statuses from the moment it is
// made (before the start is asked for: the stream does not replay). connecting marks that the
// start was heard; then connected, error, or disconnected after a connecting is the verdict.
class PendingAttempt {
 public:
  // How the wait ended: a status, none (cancelled), or the time-out.
  struct Outcome {
    core::TunnelStatusPtr status;
    bool timedOut = false;
  };

  PendingAttempt(core::Scheduler& scheduler, core::EventStream<core::TunnelStatusPtr>& statuses);
  PendingAttempt(const PendingAttempt&) = delete;
  PendingAttempt& operator=(const PendingAttempt&) = delete;

  // Stops listening and, when no verdict came yet, ends the wait with none.
  void cancel();

  // Waits for the verdict, at most `timeout` from now. Awaited once.
  QCoro::Task<Outcome> wait(core::Duration timeout);

  bool sawConnecting() const { return _sawConnecting; }

 private:
  void _onStatus(const core::TunnelStatusPtr& status);

  core::Scheduler& _scheduler;
  core::OneShot<Outcome> _result;
  core::Subscription _listener;
  core::Timer _deadline;
  bool _sawConnecting = false;
};

}  // namespace qox::app
