#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/catalog/app_manifest.h"
#include "core/subscription/subscription_phase.h"

namespace qox::app {

// The app-side view of what the subscription owner publishes: its phase, the catalog to show
// and connect with, a reason, and whether the catalog shown is an unconfirmed one. The
// subscription owner's own snapshot type takes this one's place once it is wired in.
using core::SubscriptionPhase;
using core::subscriptionPhaseName;

struct SubscriptionSnapshot;
// Snapshots are compared by identity; the manifest too (the very same catalog object).
using SubscriptionSnapshotPtr = std::shared_ptr<const SubscriptionSnapshot>;

struct SubscriptionSnapshot {
  SubscriptionPhase phase = SubscriptionPhase::empty;
  std::shared_ptr<const core::AppManifest> manifest;
  std::optional<std::string> message;
  bool cached = false;
};

}  // namespace qox::app
