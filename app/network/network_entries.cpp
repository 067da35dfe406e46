// The network's container entries.
#include "app/network/network_entries.h"

#include <memory>

#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/container/unimplemented_error.h"
#include "app/network/network_monitor.h"
#include "app/network/network_type_check.h"
#include "app/network/online_flag.h"
#include "app/network/system_connectivity.h"
#include "core/runtime/scheduler.h"

namespace qox::app {
namespace {

// What these entries keep for a container: both slots are empty until their provider is first
// used.
struct NetworkSlots {
  OnlineFlag* isOnline = nullptr;
  NetworkTypeProbe networkType;
};

}  // namespace

// Has no default to fall back on, unlike networkTypeProvider.
NetworkMonitor& networkMonitorProvider(AppContainer& c) {
  if (!c.overrides().networkMonitor) throw UnimplementedError("networkMonitorProvider");
  return *c.overrides().networkMonitor;
}

State<bool>& isOnlineProvider(AppContainer& c) {
  auto& s = c.entrySlots<NetworkSlots>();
  return c
      .lazy(s.isOnline, [&c] { return std::make_unique<OnlineFlag>(networkMonitorProvider(c)); })
      .state();
}

// Builds the probe on first use and returns the same one afterwards. A source factory among the
// overrides is used in place of the system's.
const NetworkTypeProbe& networkTypeProvider(AppContainer& c) {
  auto& s = c.entrySlots<NetworkSlots>();
  if (s.networkType) return s.networkType;
  NetworkTypeCheck::SourceFactory factory = c.overrides().connectivitySource;
  if (!factory) {
    // The scheduler is captured by reference, so it has to outlive the factory.
    factory = [&scheduler = c.scheduler()] { return makeSystemConnectivitySource(scheduler); };
  }
  // The probe only refers to the check, so the container takes ownership of it to keep it alive
  // beyond this call.
  auto& check = c.own(std::make_unique<NetworkTypeCheck>(std::move(factory)));
  s.networkType = [&check] { return check(); };
  return s.networkType;
}

}  // namespace qox::app
