#pragma once

#include <string>

#include "app/container/state.h"
#include "core/engine/tunnel_status.h"

namespace qox::app {

// The tunnel runs on the backup route "auto-fallback". Raised by the backup-route logic;
// lowered by itself when the engine reports connecting, disconnected or error, and at once
// when the selected location changes.
class WatchdogFallbackNotifier {
 public:
  // `rawStatus` is the engine's latest published status (null before the first).
  WatchdogFallbackNotifier(State<core::TunnelStatusPtr>& rawStatus,
                           State<std::string>& selectedLocation);
  WatchdogFallbackNotifier(const WatchdogFallbackNotifier&) = delete;
  WatchdogFallbackNotifier& operator=(const WatchdogFallbackNotifier&) = delete;

  const State<bool>& state() const { return _state; }
  bool onBackupRoute() const { return _state.get(); }
  [[nodiscard]] core::Subscription listen(State<bool>::Listener listener, bool now = false) {
    return _state.listen(std::move(listener), now);
  }
  void set(bool value) { _state.set(value); }

 private:
  State<bool> _state{false};
  core::Subscription _onStatus;
  core::Subscription _onLocation;
};

}  // namespace qox::app
