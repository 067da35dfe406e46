#pragma once

#include <string>
#include <vector>

#include "core/catalog/app_manifest.h"
#include "core/profile/accepted_profile.h"
#include "core/profile/profile_rejected.h"

namespace qox::core {

// Tags the app adds to every configuration; a profile may not use them.
inline constexpr const char* kDirectTag = "qox-direct";
inline constexpr const char* kFallbackTag = "auto-fallback";
inline constexpr const char* kCatalogTag = "qox-catalog";
// The service's automatic group, which the backup split works on.
inline constexpr const char* kAutoTag = "auto";

// Turns the catalog's sing-box profile into what the engine runs. Stateless.
class ProfileBuilder {
 public:
  // Keeps of the profile only its outbounds, route and marked backup tags, cleaned against the
  // app's allow-lists, with proofs that every group, route.final and rule outbound reaches
  // proxies only, and the backup exits split out of "auto" into "auto-fallback". Never changes
  // the manifest. Throws ProfileRejected at the first thing it cannot vouch for.
  static AcceptedProfile validate(const AppManifest& manifest);
};

// The profile's marked backup tags: the string elements of its "qox_fallback" list, in list
// order without repeats; empty when there is no such list.
std::vector<std::string> markedFallbackTags(const AppManifest& manifest);
// The same, and empty for no manifest.
std::vector<std::string> markedFallbackTags(const AppManifest* manifest);

}  // namespace qox::core
