/*
 * Keeps the cancel flag in step with the engine's status and stops a tunnel that comes up although
 * it was cancelled. Status reports drive it: a tunnel that is down or failed clears the flag, and
 * a connected one starts a stop loop that nobody awaits. The epoch lets that loop notice, after a
 * suspension, that mark or clear was called in the meantime.
 */
#include "app/tunnel/cancelled_notifier.h"

#include <exception>
#include <optional>
#include <string>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/tunnel/engine_call_message.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_engine.h"

namespace qox::app {

using core::TunnelState;

CancelledNotifier::CancelledNotifier(AppContainer& container) : _container(container) {
  _statuses = tunnelStatusProvider(container).listen(
      [this](const core::TunnelStatusPtr& status) { _onStatus(status); });
}

void CancelledNotifier::mark() {
  ++_epoch;
  _state.set(true);
}

void CancelledNotifier::clear() {
  ++_epoch;
  _state.set(false);
}

void CancelledNotifier::_onStatus(const core::TunnelStatusPtr& status) {
  if (!status) return;
  switch (status->state) {
    case TunnelState::disconnected:
    case TunnelState::error:
      _state.set(false);
      break;
    case TunnelState::connected:
      // The _stopping check keeps a repeated connected report from starting a second loop beside
      // the running one.
      if (_state.get() && !_stopping) _retryStop();
      break;
    case TunnelState::connecting:
    case TunnelState::reconnecting:
      break;
  }
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> CancelledNotifier::_retryStop() {
  _stopping = true;
  const std::uint64_t epoch = _epoch;
  try {
    auto& published = connectFailureProvider(_container);
    std::optional<ConnectFailure> ours;
    for (int attempt = 1; attempt <= kStopAttempts; ++attempt) {
      std::string failure;
      try {
        co_await tunnelEngineProvider(_container).stop();
        // The tunnel is down after all: the failure this retry published no longer holds.
        if (ours && published.get() == ours) published.set(std::nullopt);
        break;
      } catch (...) {
        failure = engineCallMessage(std::current_exception());
      }
      // Checked before reporting, so a stop that fails after mark or clear is neither journaled
      // nor published.
      if (_epoch != epoch) break;
      eventJournalProvider(_container).warn("engine call failed: " + failure);
      ours = ConnectFailure{ConnectFailureKind::connection, failure, true};
      published.set(ours);
      if (attempt == kStopAttempts) break;
      co_await _container.scheduler().sleep(retryDelayProvider(_container));
      // Status and epoch are read again because both may have changed during the sleep.
      const auto& latest = tunnelStatusProvider(_container).get();
      if (_epoch != epoch || (latest && latest->state == TunnelState::disconnected)) break;
    }
  } catch (...) {
    // Nothing else can fail here; the flag keeps its value.
  }
  _stopping = false;
}

}  // namespace qox::app
