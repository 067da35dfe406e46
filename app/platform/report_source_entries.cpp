// The container's entries for the facts of this computer that a problem report reads.
#include <memory>

#include "app/container/app_container.h"
#include "app/network/network_type_check.h"
#include "app/network/system_connectivity.h"

namespace qox::app {

QCoro::Task<DeviceInfo> AppContainer::deviceInfoProvider() { co_return DeviceInfo::current(); }

const NetworkTypeProbe& AppContainer::networkTypeProvider() {
  // An empty function marks a probe not made yet; later calls get the same one.
  if (_networkType) return _networkType;
  NetworkTypeCheck::SourceFactory factory = _overrides.connectivitySource;
  if (!factory) {
    // No `later` is passed, so a source that uses Qt's backend loads it as soon as the first check
    // makes the source.
    factory = [&scheduler = _scheduler] { return makeSystemConnectivitySource(scheduler); };
  }
  auto& check = _own(std::make_unique<NetworkTypeCheck>(std::move(factory)));
  // The probe only refers to the check the container owns, so a copy of it must not be called
  // after the container is gone.
  _networkType = [&check] { return check(); };
  return _networkType;
}

QCoro::Task<std::vector<ExcludedApp>> AppContainer::excludedAppsProvider() {
  co_return co_await readExcludedApps();
}

}  // namespace qox::app
