#pragma once

#include "core/catalog/catalog_freshness.h"

namespace qox::core {

// A freshness grade, and whether the device clock is too far behind the catalog's issue time
// (more than a day) to judge expiry.
struct CatalogFreshnessState {
  CatalogFreshness freshness = CatalogFreshness::fresh;
  bool clockUnknown = false;

  bool operator==(const CatalogFreshnessState&) const = default;
};

}  // namespace qox::core
