// The subscription's container entries, kept by the one SubscriptionState of the run.
#include "app/subscription/subscription_entries.h"

#include <memory>

#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/subscription/legacy_recheck.h"
#include "app/subscription/subscription_state.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {
namespace {

// The container's slot for this state, null until an entry is first used. The pointer does not own
// the state.
struct SubscriptionSlots {
  SubscriptionState* subscription = nullptr;
};

// The functions below all come through here, so they share one store, service and snapshot cell.
SubscriptionState& subscriptionState(AppContainer& c) {
  return c.lazy(c.entrySlots<SubscriptionSlots>().subscription, [&c] {
    // The sources are taken from the overrides when the state is made. The monitor goes in as a
    // function and is looked up only when the recheck asks for it, so the other entries work
    // without it. That function refers to the container, which must outlive the state.
    return std::make_unique<SubscriptionState>(
        c.scheduler(),
        SubscriptionState::Sources{
            .store = c.overrides().subscriptionStore,
            .service = c.overrides().subscriptionService,
            .networkMonitor = [&c]() -> NetworkMonitor& { return networkMonitorProvider(c); },
            .legacyRecheckInterval = c.overrides().legacyRecheckInterval,
        });
  });
}

}  // namespace

core::SubscriptionStore& subscriptionStoreProvider(AppContainer& c) {
  return subscriptionState(c).subscriptionStoreProvider();
}

core::SubscriptionService& subscriptionServiceProvider(AppContainer& c) {
  return subscriptionState(c).subscriptionServiceProvider();
}

// Needs the service but not the store.
State<core::SubscriptionSnapshotRef>& subscriptionSnapshotProvider(AppContainer& c) {
  return subscriptionState(c).subscriptionSnapshotProvider();
}

// Needs both service and store; with neither given, the service's error is the one raised.
State<AsyncValue<std::optional<QUrl>>>& manifestUrlProvider(AppContainer& c) {
  return subscriptionState(c).manifestUrlProvider();
}

// The first use also looks up the network monitor, so an error from that entry surfaces here.
LegacyRecheck& legacyRecheckProvider(AppContainer& c) {
  return subscriptionState(c).legacyRecheckProvider();
}

}  // namespace qox::app
