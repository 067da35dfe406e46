#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/catalog/app_manifest.h"
#include "core/catalog/location.h"

namespace qox::app {

// How the location sheet lists the catalog and what each of its rows selects.

// The favourites first, in the order of `favorites` (an id the catalog no longer has is skipped;
// a later location with the same id stands for it), then every other location in catalog order.
std::vector<core::Location> orderedLocations(const std::vector<core::Location>& locations,
                                             const std::vector<std::string>& favorites);

// The exits of the backup route: every "hysteria2" outbound of the profile and every tag the
// catalog marks as a fallback. Empty without a catalog or without an "outbounds" list (the marked
// tags are then not added either).
std::set<std::string> backupRouteTags(const core::AppManifest* manifest);

// The tag a location's row selects: its first outbound tag that is not a backup-route exit; its
// first tag when all are; "auto" when it has none.
std::string locationTag(const core::Location& location, const std::set<std::string>& backupTags);

}  // namespace qox::app
