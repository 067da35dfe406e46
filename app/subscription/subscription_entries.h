#pragma once
// app/subscription: the app's way to its subscription and the legacy recheck.

#include <QUrl>

#include <optional>

#include "app/container/async_value.h"
#include "app/container/state.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::core {
class SubscriptionService;
class SubscriptionStore;
}  // namespace qox::core

namespace qox::app {

class AppContainer;
class LegacyRecheck;

// Without their overrides, first use fails with UnimplementedError("subscriptionStoreProvider")
// and UnimplementedError("subscriptionServiceProvider").
core::SubscriptionStore& subscriptionStoreProvider(AppContainer& c);
core::SubscriptionService& subscriptionServiceProvider(AppContainer& c);
// The latest snapshot the subscription owner delivered; before the first, its current one.
State<core::SubscriptionSnapshotRef>& subscriptionSnapshotProvider(AppContainer& c);
// The stored subscription's manifest URL, read again after every snapshot change.
State<AsyncValue<std::optional<QUrl>>>& manifestUrlProvider(AppContainer& c);
// The recheck of a carried-over subscription; made once and kept.
LegacyRecheck& legacyRecheckProvider(AppContainer& c);

}  // namespace qox::app
