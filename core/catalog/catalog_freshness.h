#pragma once

#include <string>
#include <string_view>

namespace qox::core {

// How current a verified catalog is.
enum class CatalogFreshness { fresh, stale, expired };

// The bare member name, as diagnostics show it: "stale".
std::string_view catalogFreshnessName(CatalogFreshness freshness);
// The text form: "CatalogFreshness.stale".
std::string toString(CatalogFreshness freshness);

}  // namespace qox::core
