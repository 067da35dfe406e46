/*
 * Lowers the flag from inside the status callback: connecting always clears it, connected only
 * while `_startStalled` reads false at that moment, and other states or a null status leave it
 * alone.
 */
#include "app/supervision/watchdog_gave_up_notifier.h"

namespace qox::app {

WatchdogGaveUpNotifier::WatchdogGaveUpNotifier(State<core::TunnelStatusPtr>& rawStatus,
                                               State<bool>& startStalled)
    : _startStalled(startStalled) {
  _onStatus = rawStatus.listen([this](const core::TunnelStatusPtr& status) {
    if (!status) return;
    if (status->state == core::TunnelState::connecting) {
      _state.set(false);
    } else if (status->state == core::TunnelState::connected && !_startStalled.get()) {
      _state.set(false);
    }
  });
}

}  // namespace qox::app
