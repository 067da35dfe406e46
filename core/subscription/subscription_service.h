#pragma once

#include <QList>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/catalog/catalog_freshness_state.h"
#include "core/catalog/catalog_version.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/time.h"
#include "core/subscription/import_outcome.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::core {

// The run's one subscription owner as the rest of the app reaches it: the snapshots it emits
// and the operations on the subscription. SubscriptionProvider is the one implementation; the
// app's state takes this interface so its tests can script the snapshots.
class SubscriptionService {
 public:
  virtual ~SubscriptionService() = default;

  // Each snapshot is delivered after the step that emitted it, in emission order.
  virtual EventStream<SubscriptionSnapshotRef>& snapshots() = 0;
  // The last emitted snapshot; changes at emission.
  virtual SubscriptionSnapshotRef current() const = 0;

  // The accepted catalog, as a problem report describes it: its version (none while no
  // catalog is accepted), its issue and expiry times, when a fetch last confirmed it, and how
  // fresh it is now (none while that cannot be told).
  virtual const std::optional<CatalogVersion>& acceptedVersion() const = 0;
  virtual const std::optional<WallTime>& issuedAt() const = 0;
  virtual const std::optional<WallTime>& expiresAt() const = 0;
  virtual const std::optional<WallTime>& fetchedAt() const = 0;
  virtual std::optional<CatalogFreshnessState> freshness() const = 0;

  // Shows the stored subscription and starts its fetch.
  virtual QCoro::Task<> restore() = 0;
  // Joins the refresh in flight or starts one, under the budget when one is given.
  virtual QCoro::Task<> refresh(std::optional<Duration> budget = std::nullopt) = 0;
  // Forgets the subscription.
  virtual QCoro::Task<> forget() = 0;
  // Makes the manifest URL the subscription when its catalog verifies.
  virtual QCoro::Task<ImportOutcome> importManifestUrl(QUrl url) = 0;
  // Imports the first URL of a non-empty list.
  virtual QCoro::Task<ImportOutcome> importManifestUrls(QList<QUrl> urls) = 0;
};

}  // namespace qox::core
