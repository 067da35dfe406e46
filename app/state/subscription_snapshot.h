#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/app_manifest.h"

namespace qox::app {

// What the subscription publishes, as the app state reads it. Snapshots are compared by
// identity, so they travel as shared pointers; the manifest too, so that "the same catalog"
// means the same object.
enum class SubscriptionPhase {
  empty,
  loading,
  ready,
  rejected,
  unreachable,
  inactive,
  deviceLimit,
  legacyPending,
  storageFailure,
  deleting,
};

std::string_view subscriptionPhaseName(SubscriptionPhase phase);

struct SubscriptionSnapshot {
  SubscriptionPhase phase = SubscriptionPhase::empty;
  std::shared_ptr<const core::AppManifest> manifest;
  std::optional<std::string> message;
  // The shown manifest was not confirmed by the latest answer.
  bool cached = false;
};

using SubscriptionSnapshotPtr = std::shared_ptr<const SubscriptionSnapshot>;

}  // namespace qox::app
