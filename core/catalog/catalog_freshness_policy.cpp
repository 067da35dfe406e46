/*
 * Grades a catalog by comparing time differences that saturate, so extreme instants still compare
 * the right way round. The clock is judged first, then expiry, then age, and an expired grade
 * takes precedence over a stale one.
 */
#include "core/catalog/catalog_freshness_policy.h"

#include <algorithm>
#include <limits>

namespace qox::core {
namespace {

constexpr Duration kClockUnknownAfter = std::chrono::hours(24);

// a - b, saturated instead of overflowing for instants far apart.
Duration difference(WallTime a, WallTime b) {
  Duration::rep out = 0;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &out)) {
    return a > b ? Duration::max() : Duration::min();
  }
  return Duration(out);
}

}  // namespace

CatalogFreshnessState CatalogFreshnessPolicy::assess(const Times& times) const {
  Duration age = difference(times.now, times.issuedAt);
  // The longer age wins: issued 10 minutes ago but fetched 70 minutes ago gives 70, which is stale
  // under the default one-hour limit.
  if (times.fetchedAt) age = std::max(age, difference(times.now, *times.fetchedAt));
  age = std::max(age, Duration::zero());

  CatalogFreshnessState state;
  state.clockUnknown = difference(times.issuedAt, times.now) > kClockUnknownAfter;
  // Both limits are strict: exactly expiryGrace past expiresAt is not yet expired.
  if (!state.clockUnknown && times.expiresAt &&
      difference(times.now, *times.expiresAt) > expiryGrace) {
    state.freshness = CatalogFreshness::expired;
  } else {
    state.freshness = age >= staleAfter ? CatalogFreshness::stale : CatalogFreshness::fresh;
  }
  return state;
}

}  // namespace qox::core
