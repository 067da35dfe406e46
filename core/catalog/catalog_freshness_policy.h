#pragma once

#include <chrono>
#include <optional>

#include "core/catalog/catalog_freshness_state.h"
#include "core/runtime/time.h"

namespace qox::core {

// Grades a verified catalog from its issue and expiry times, when it was fetched and the
// current time. A pure function; it has no say in whether a catalog is accepted.
class CatalogFreshnessPolicy {
 public:
  // The arguments of assess, by name: policy.assess({.issuedAt = i, .now = n}).
  struct Times {
    WallTime issuedAt;
    std::optional<WallTime> expiresAt = std::nullopt;  // none: the catalog does not expire
    std::optional<WallTime> fetchedAt = std::nullopt;  // when the app fetched it, if known
    WallTime now;
  };

  Duration staleAfter = std::chrono::hours(1);
  Duration expiryGrace = std::chrono::hours(24);

  // The age is the longer of now - issuedAt and now - fetchedAt, never negative; from one
  // hour on the catalog is stale. It is expired only when the clock is plausible (issuedAt
  // at most a day ahead of now) and now is more than expiryGrace past expiresAt.
  CatalogFreshnessState assess(const Times& times) const;
};

// The policy the subscription provider uses.
inline constexpr CatalogFreshnessPolicy catalogFreshnessPolicy{};

}  // namespace qox::core
