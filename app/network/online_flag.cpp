/*
 * Seeds the state from the monitor, then overwrites it with each value the online stream delivers.
 */
#include "app/network/online_flag.h"

namespace qox::app {

OnlineFlag::OnlineFlag(NetworkMonitor& monitor) : _state(monitor.isOnline()) {
  _onOnline = monitor.online().listen([this](bool online) { _state.set(online); });
}

}  // namespace qox::app
