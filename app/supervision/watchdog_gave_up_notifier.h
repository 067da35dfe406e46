#pragma once

#include "app/container/state.h"
#include "core/engine/tunnel_status.h"

namespace qox::app {

// The tunnel dropped by itself and the automatic return took over. Raised by the automatic
// return; lowered by itself when the engine starts again (connecting) or reports connected,
// unless that start was given up as stalled.
class WatchdogGaveUpNotifier {
 public:
  // `rawStatus` is the engine's latest published status (null before the first), not the
  // shown one.
  WatchdogGaveUpNotifier(State<core::TunnelStatusPtr>& rawStatus, State<bool>& startStalled);
  WatchdogGaveUpNotifier(const WatchdogGaveUpNotifier&) = delete;
  WatchdogGaveUpNotifier& operator=(const WatchdogGaveUpNotifier&) = delete;

  const State<bool>& state() const { return _state; }
  bool gaveUp() const { return _state.get(); }
  [[nodiscard]] core::Subscription listen(State<bool>::Listener listener, bool now = false) {
    return _state.listen(std::move(listener), now);
  }
  void set(bool value) { _state.set(value); }

 private:
  State<bool>& _startStalled;
  State<bool> _state{false};
  core::Subscription _onStatus;
};

}  // namespace qox::app
