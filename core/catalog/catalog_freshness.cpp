/*
 * Maps each freshness grade to its bare name and builds the prefixed text form from that name, so
 * the two texts cannot drift apart.
 */
#include "core/catalog/catalog_freshness.h"

namespace qox::core {

std::string_view catalogFreshnessName(CatalogFreshness freshness) {
  switch (freshness) {
    case CatalogFreshness::fresh:
      return "fresh";
    case CatalogFreshness::stale:
      return "stale";
    case CatalogFreshness::expired:
      return "expired";
  }
  return "unknown";
}

std::string toString(CatalogFreshness freshness) {
  return "CatalogFreshness." + std::string(catalogFreshnessName(freshness));
}

}  // namespace qox::core
