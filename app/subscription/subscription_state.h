#pragma once

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/container/async_value.h"
#include "app/container/derived_state.h"
#include "app/container/state.h"
#include "app/subscription/legacy_recheck.h"
#include "app/subscription/subscription_entries.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_snapshot.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {

// The entries through which the app reaches its subscription: the store, the one provider of
// the run, its snapshots as they are delivered, the stored manifest URL and the recheck of a
// carried-over subscription. Each is made on first use and kept; the root container owns one
// of these and hands out its entries under the same names. Runs on the UI thread.
class SubscriptionState {
 public:
  static constexpr core::Duration kLegacyRecheckInterval = std::chrono::seconds(120);

  struct Sources {
    // Without it, using the store fails with UnimplementedError("subscriptionStoreProvider").
    std::shared_ptr<core::SubscriptionStore> store;
    // Without it, using the provider fails with UnimplementedError("subscriptionServiceProvider").
    std::shared_ptr<core::SubscriptionService> service;
    // The network monitor entry (it may throw its own not-implemented error).
    LegacyRecheck::MonitorAccess networkMonitor;
    // 120 s unless given.
    std::optional<core::Duration> legacyRecheckInterval;
  };

  SubscriptionState(core::Scheduler& scheduler, Sources sources);
  SubscriptionState(const SubscriptionState&) = delete;
  SubscriptionState& operator=(const SubscriptionState&) = delete;
  ~SubscriptionState();

  core::SubscriptionStore& subscriptionStoreProvider();
  core::SubscriptionService& subscriptionServiceProvider();
  // The provider's snapshot stream as it is delivered: loading until the first snapshot.
  State<AsyncValue<core::SubscriptionSnapshotRef>>& subscriptionProvider();
  // The latest snapshot delivered; before the first, the provider's current one.
  State<core::SubscriptionSnapshotRef>& subscriptionSnapshotProvider();
  // The stored record's URL (none for no subscription), read again after every snapshot
  // change; a read that fails is its error. A read overtaken by a newer one is dropped.
  State<AsyncValue<std::optional<QUrl>>>& manifestUrlProvider();
  core::Duration legacyRecheckIntervalProvider() const;
  // Made once and kept for the run.
  LegacyRecheck& legacyRecheckProvider();

 private:
  struct Stream;
  struct ManifestUrl;

  static QCoro::Task<> _readUrl(std::shared_ptr<core::SubscriptionStore> store,
                                std::weak_ptr<ManifestUrl> entry, std::uint64_t sequence);
  void _startUrlRead();

  core::Scheduler& _scheduler;
  Sources _sources;
  // Declared in the order of making: each depends only on those above it.
  std::unique_ptr<Stream> _stream;
  std::unique_ptr<DerivedState<core::SubscriptionSnapshotRef>> _snapshot;
  std::shared_ptr<ManifestUrl> _manifestUrl;
  std::unique_ptr<LegacyRecheck> _legacyRecheck;
};

}  // namespace qox::app
