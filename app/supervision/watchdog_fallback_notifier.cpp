/*
 * Ties the backup-route flag to the engine status and the selected location; both listeners only
 * lower it, and raising it is left to callers of set.
 */
#include "app/supervision/watchdog_fallback_notifier.h"

namespace qox::app {

WatchdogFallbackNotifier::WatchdogFallbackNotifier(State<core::TunnelStatusPtr>& rawStatus,
                                                   State<std::string>& selectedLocation) {
  _onStatus = rawStatus.listen([this](const core::TunnelStatusPtr& status) {
    if (!status) return;
    switch (status->state) {
      case core::TunnelState::connecting:
      case core::TunnelState::disconnected:
      case core::TunnelState::error:
        _state.set(false);
        break;
      // Both states leave the flag as it stands, so a reconnect does not lower it.
      case core::TunnelState::connected:
      case core::TunnelState::reconnecting:
        break;
    }
  });
  _onLocation = selectedLocation.listen([this](const std::string&) { _state.set(false); });
}

}  // namespace qox::app
