#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/app_manifest.h"
#include "core/catalog/location.h"

namespace qox::app {

class AppLocalizations;

// How every screen names a catalog location in the user's language.

// A location's country code as the names, twins and flags use it: white space around it
// removed, in upper case ("de " -> "DE").
QString normalizedCountryCode(const core::Location& location);

// The first location of the catalog, in its order, whose outbound tags hold the tag; none
// without a catalog or when no location lists the tag.
std::optional<core::Location> selectedLocation(const core::AppManifest* manifest,
                                               std::string_view tag);

// The country's name for the location's code (an unknown code comes back as it is); the
// location's own name when it has no code.
QString locationCountry(const AppLocalizations& l10n, const core::Location& location);

// The location's city, numbered when the list holds several locations of the same country and
// city ("Frankfurt 2"), just the number when those have no city ("2"); none without a country
// code, and none for a location without a city that is alone in its country.
std::optional<QString> locationCity(const AppLocalizations& l10n, const core::Location& location,
                                    const std::vector<core::Location>& locations);

// The country, then " · " and the city when there is one ("Germany · Frankfurt 1").
QString locationTitle(const AppLocalizations& l10n, const core::Location& location,
                      const std::vector<core::Location>& locations);

}  // namespace qox::app
