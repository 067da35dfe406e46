/*
 * Builds the immutable snapshots that describe the subscription at one moment. Both make overloads
 * end in one shared allocation, so a snapshot is passed around by pointer without copying its
 * manifest. The phases that need no further data have one shared instance each.
 */
#include "core/subscription/subscription_snapshot.h"

#include <utility>

namespace qox::core {

SubscriptionSnapshot::SubscriptionSnapshot(SubscriptionPhase phase,
                                           std::shared_ptr<const AppManifest> manifest,
                                           std::optional<std::string> message, bool cached)
    : _phase(phase),
      _manifest(std::move(manifest)),
      _message(std::move(message)),
      _cached(cached) {}

SubscriptionSnapshotRef SubscriptionSnapshot::make(SubscriptionPhase phase,
                                                   std::optional<AppManifest> manifest,
                                                   std::optional<std::string> message,
                                                   bool cached) {
  // Without a manifest the pointer stays null, which is how a snapshot says it has none. Otherwise
  // the manifest is moved into shared storage and the other overload finishes the work.
  std::shared_ptr<const AppManifest> shared;
  if (manifest) shared = std::make_shared<const AppManifest>(std::move(*manifest));
  return make(phase, std::move(shared), std::move(message), cached);
}

SubscriptionSnapshotRef SubscriptionSnapshot::make(SubscriptionPhase phase,
                                                   std::shared_ptr<const AppManifest> manifest,
                                                   std::optional<std::string> message,
                                                   bool cached) {
  return std::make_shared<const SubscriptionSnapshot>(phase, std::move(manifest),
                                                      std::move(message), cached);
}

const SubscriptionSnapshotRef& SubscriptionSnapshot::empty() {
  // Built on the first call and kept for the rest of the run; C++ makes this initialization
  // thread-safe. Every call returns the same pointer, as do deleting() and loading() with theirs.
  static const SubscriptionSnapshotRef instance = make(SubscriptionPhase::empty);
  return instance;
}

const SubscriptionSnapshotRef& SubscriptionSnapshot::deleting() {
  static const SubscriptionSnapshotRef instance = make(SubscriptionPhase::deleting);
  return instance;
}

const SubscriptionSnapshotRef& SubscriptionSnapshot::loading() {
  static const SubscriptionSnapshotRef instance = make(SubscriptionPhase::loading);
  return instance;
}

}  // namespace qox::core
