#pragma once
// app/network: what the app knows of the device's network.

#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"

namespace qox::app {

class AppContainer;
class NetworkMonitor;

// Runs a fresh connectivity check: "mobile", "wifi" or "other" ("other" when it fails).
using NetworkTypeProbe = std::function<QCoro::Task<std::string>()>;

// Without the override, first use fails with UnimplementedError("networkMonitorProvider").
NetworkMonitor& networkMonitorProvider(AppContainer& c);
// The latest online value the monitor delivered; before the first, its isOnline.
State<bool>& isOnlineProvider(AppContainer& c);
// The network type a problem report reads.
const NetworkTypeProbe& networkTypeProvider(AppContainer& c);

}  // namespace qox::app
