#pragma once

#include "app/container/state.h"
#include "app/network/network_monitor.h"

namespace qox::app {

// Whether the device is online as the app's state sees it: the latest value the monitor's
// online stream delivered, and the monitor's own value until the first one arrives.
class OnlineFlag {
 public:
  explicit OnlineFlag(NetworkMonitor& monitor);
  OnlineFlag(const OnlineFlag&) = delete;
  OnlineFlag& operator=(const OnlineFlag&) = delete;

  State<bool>& state() { return _state; }
  bool online() const { return _state.get(); }

 private:
  State<bool> _state;
  core::Subscription _onOnline;
};

}  // namespace qox::app
