/*
 * Turns lists of links into an online flag, a link flag and a network type, and publishes each
 * only when it changes. The change stream and check() both end in _setFrom, but only the stream
 * skips a list equal to its last one.
 */
#include "app/network/connectivity_network_monitor.h"

#include <utility>

namespace qox::app {

ConnectivityNetworkMonitor::ConnectivityNetworkMonitor(core::Scheduler& scheduler,
                                                       std::shared_ptr<ConnectivitySource> source)
    : _online(scheduler), _types(scheduler), _link(scheduler), _source(std::move(source)) {
  // The listener captures this; _changes is the last member, so it is destroyed before the state
  // the listener uses.
  _changes = _source->listen([this](const ConnectivityResults& results) {
    if (_lastChange == results) return;
    _lastChange = results;
    _setFrom(results);
  });
}

QCoro::Task<bool> ConnectivityNetworkMonitor::check() {
  auto checking = _source->check();
  const ConnectivityResults results = co_await checking;
  _setFrom(results);
  co_return _isOnline;
}

void ConnectivityNetworkMonitor::_setFrom(const ConnectivityResults& results) {
  // Read before the fields change, since networkType() depends on both: from [wifi] to [none] it
  // goes from "wifi" to "none", although _type becomes "other".
  const std::string previousType = networkType();
  const bool online = isOnlineFrom(results);
  _type = networkTypeFrom(results);
  if (online != _isOnline) {
    _isOnline = online;
    _online.publish(online);
  }
  if (const std::string type = networkType(); type != previousType) _types.publish(type);
  _setLink(linkOnlineFrom(results));
}

void ConnectivityNetworkMonitor::_setLink(bool value) {
  if (value == _linkUp) return;
  _linkUp = value;
  _link.publish(value);
}

}  // namespace qox::app
