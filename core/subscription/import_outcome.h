#pragma once

#include <variant>

#include "core/subscription/subscription_snapshot.h"

namespace qox::core {

// The record was written and the catalog is shown.
struct ImportCommitted {};

// The link or its answer was refused; the snapshot says why. The stored subscription, if any,
// is unchanged.
struct ImportRefused {
  SubscriptionSnapshotRef snapshot;
};

// A newer import, forget or another import's commit overtook this one; nothing of it was
// applied.
struct ImportSuperseded {};

using ImportOutcome = std::variant<ImportCommitted, ImportRefused, ImportSuperseded>;

}  // namespace qox::core
