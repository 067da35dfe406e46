#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/catalog/app_manifest.h"
#include "core/subscription/subscription_phase.h"

namespace qox::core {

class SubscriptionSnapshot;
// Snapshots are shared and compared by identity: two snapshots with the same fields are still
// two different snapshots.
using SubscriptionSnapshotRef = std::shared_ptr<const SubscriptionSnapshot>;

// What the subscription provider publishes: the phase, the catalog to show and connect with,
// the reason, and whether the shown catalog was not confirmed by the latest answer. Immutable,
// with no value equality. The catalog is shared too: a snapshot that keeps showing the catalog of
// the one before it holds the very same catalog object, so "the same catalog" is a pointer test.
class SubscriptionSnapshot {
 public:
  SubscriptionSnapshot(SubscriptionPhase phase, std::shared_ptr<const AppManifest> manifest,
                       std::optional<std::string> message, bool cached);
  SubscriptionSnapshot(const SubscriptionSnapshot&) = delete;
  SubscriptionSnapshot& operator=(const SubscriptionSnapshot&) = delete;

  static SubscriptionSnapshotRef make(SubscriptionPhase phase,
                                      std::optional<AppManifest> manifest = std::nullopt,
                                      std::optional<std::string> message = std::nullopt,
                                      bool cached = false);
  // A snapshot showing an existing catalog object.
  static SubscriptionSnapshotRef make(SubscriptionPhase phase,
                                      std::shared_ptr<const AppManifest> manifest,
                                      std::optional<std::string> message, bool cached);

  // The three shared instances, each without manifest or message and not cached.
  static const SubscriptionSnapshotRef& empty();
  static const SubscriptionSnapshotRef& deleting();
  static const SubscriptionSnapshotRef& loading();

  SubscriptionPhase phase() const noexcept { return _phase; }
  // The catalog to show, or null.
  const AppManifest* manifest() const noexcept { return _manifest.get(); }
  const std::shared_ptr<const AppManifest>& sharedManifest() const noexcept { return _manifest; }
  const std::optional<std::string>& message() const noexcept { return _message; }
  bool cached() const noexcept { return _cached; }

 private:
  SubscriptionPhase _phase;
  std::shared_ptr<const AppManifest> _manifest;
  std::optional<std::string> _message;
  bool _cached;
};

}  // namespace qox::core
