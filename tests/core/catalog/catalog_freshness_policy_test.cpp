/*
 * Checks the grade that catalogFreshnessPolicy gives a catalog from its issue, fetch and expiry
 * times and the current time. Expiry is decisive once it is more than 24 hours past; otherwise the
 * age decides, and a catalog is stale from one hour on. An issue time more than 24 hours ahead
 * marks the clock as unknown and sets expiry aside.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/catalog/catalog_freshness_policy.h"
#include "core/runtime/time_format.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using Times = CatalogFreshnessPolicy::Times;

// A fixed instant stands in for the current time, so the boundary rows do not depend on when the
// test runs.
const WallTime kNow = fromEpochMillis(1797000000000);
constexpr auto kFresh = CatalogFreshness::fresh;
constexpr auto kStale = CatalogFreshness::stale;
constexpr auto kExpired = CatalogFreshness::expired;

TEST(CatalogFreshnessPolicyTest, GradesAtTheExactBoundaries) {
  struct Case {
    const char* name;
    Times times;
    CatalogFreshness freshness;
    bool clockUnknown;
  };
  // Rows come in pairs around a limit, one microsecond or one hour apart. The age runs from the
  // earlier of issue and fetch: issued 10 minutes ago but fetched 2 hours ago counts as 2 hours,
  // hence stale. The last row uses the ends of WallTime, where adding a day to the expiry would
  // pass the largest value.
  const Case cases[] = {
      {"age of one hour", {.issuedAt = kNow - 1h, .now = kNow}, kStale, false},
      {"age one microsecond under an hour",
       {.issuedAt = kNow - 1h + 1us, .now = kNow},
       kFresh,
       false},
      {"a day after expiry, fresh by age",
       {.issuedAt = kNow - 10min, .expiresAt = kNow - 24h, .now = kNow},
       kFresh,
       false},
      {"a day after expiry, stale by age",
       {.issuedAt = kNow - 30h, .expiresAt = kNow - 24h, .now = kNow},
       kStale,
       false},
      {"a day and a microsecond after expiry",
       {.issuedAt = kNow - 30h, .expiresAt = kNow - 24h - 1us, .now = kNow},
       kExpired,
       false},
      {"no expiry, ten years old", {.issuedAt = kNow - 87600h, .now = kNow}, kStale, false},
      {"issued 23 hours ahead: age zero, expiry judged",
       {.issuedAt = kNow + 23h, .now = kNow},
       kFresh,
       false},
      {"issued 23 hours ahead with a long-past expiry",
       {.issuedAt = kNow + 23h, .expiresAt = kNow - 48h, .now = kNow},
       kExpired,
       false},
      {"issued exactly 24 hours ahead",
       {.issuedAt = kNow + 24h, .expiresAt = kNow - 48h, .now = kNow},
       kExpired,
       false},
      {"issued 25 hours ahead: clock unknown, expiry ignored",
       {.issuedAt = kNow + 25h, .expiresAt = kNow - 48h, .now = kNow},
       kFresh,
       true},
      {"fetched before it was issued: the age runs from the fetch",
       {.issuedAt = kNow - 10min, .fetchedAt = kNow - 2h, .now = kNow},
       kStale,
       false},
      {"a later fetch does not make it younger",
       {.issuedAt = kNow - 2h, .fetchedAt = kNow - 1min, .now = kNow},
       kStale,
       false},
      {"instants at the ends of the clock",
       {.issuedAt = WallTime::min(), .expiresAt = WallTime::max(), .now = WallTime::max()},
       kStale,
       false},
  };
  for (const auto& c : cases) {
    const auto state = catalogFreshnessPolicy.assess(c.times);
    EXPECT_EQ(state.freshness, c.freshness) << c.name << ": " << toString(state.freshness);
    EXPECT_EQ(state.clockUnknown, c.clockUnknown) << c.name;
  }
}

TEST(CatalogFreshnessPolicyTest, NamesTheGrades) {
  EXPECT_EQ(toString(CatalogFreshness::expired), "CatalogFreshness.expired");
  EXPECT_EQ(catalogFreshnessName(CatalogFreshness::stale), "stale");
}

}  // namespace
}  // namespace qox::core
