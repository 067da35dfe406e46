/*
 * Implements the switch and the scripted check of the fake monitor; a scripted answer goes through
 * setOnline(), so it publishes only when the value really changes.
 */
#include "tests/app/state/fake_online_monitor.h"

#include <stdexcept>

namespace qox::app::testing {

void FakeOnlineMonitor::setOnline(bool online) {
  if (online == _isOnline) return;
  // Set before publishing, because networkType() below derives its answer from this flag.
  _isOnline = online;
  _online.publish(online);
  _types.publish(networkType());
  _links.publish(online);
}

QCoro::Task<bool> FakeOnlineMonitor::check() {
  ++checkCalls;
  if (!checks.empty()) {
    const auto answer = checks.front();
    checks.pop_front();
    if (const auto* failure = std::get_if<std::string>(&answer)) throw std::runtime_error(*failure);
    setOnline(std::get<bool>(answer));
  }
  co_return _isOnline;
}

}  // namespace qox::app::testing
