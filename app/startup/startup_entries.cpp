// The start-up's container entries.
#include "app/startup/startup_entries.h"

#include <memory>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/startup/reconnect_marker.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {
namespace {

// The container's slot for the notifier, null until one is made.
struct StartupSlots {
  StartupNotifier* startup = nullptr;
};

}  // namespace

// The service, engine probe, marker and tunnel controller are passed as lambdas, so each is looked
// up only when start-up reaches its step, and an error in a lookup arises inside the run. The
// build, clock and time-out are read here, when the notifier is made. The lambdas hold the
// container by reference, so it must outlive the notifier.
StartupNotifier& startupProvider(AppContainer& c) {
  auto& s = c.entrySlots<StartupSlots>();
  return c.lazy(s.startup, [&c] {
    return std::make_unique<StartupNotifier>(
        c.scheduler(),
        [&c]() -> core::SubscriptionService& { return subscriptionServiceProvider(c); },
        [&c]() { return engineProbeProvider(c); }, [&c] { return reconnectMarkerProvider(c); },
        [&c]() -> QCoro::Task<> { co_await tunnelControllerProvider(c).connect(); },
        appBuildProvider(c), clockNowProvider(c), manifestRefreshTimeoutProvider(c));
  });
}

core::Duration manifestRefreshTimeoutProvider(AppContainer& c) {
  // Without an override the wait is the notifier's own 8 seconds.
  return c.overrides().manifestRefreshTimeout.value_or(StartupNotifier::kManifestRefreshTimeout);
}

}  // namespace qox::app
