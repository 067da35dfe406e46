/*
 * Prepares catalog data for a list of locations, holding no state between calls. Row order comes
 * from an id lookup followed by a second pass in catalog order. The tag set built from the
 * manifest is what the row's tag choice is later checked against.
 */
#include "app/features/location/location_choice.h"

#include <map>

#include "core/profile/profile_builder.h"

namespace qox::app {

std::vector<core::Location> orderedLocations(const std::vector<core::Location>& locations,
                                             const std::vector<std::string>& favorites) {
  // The pointers refer into `locations`, which stays untouched during the call; the result holds
  // copies.
  std::map<std::string, const core::Location*> byId;
  for (const core::Location& location : locations) byId[location.id] = &location;

  std::vector<core::Location> ordered;
  std::set<std::string> placed;
  for (const std::string& id : favorites) {
    const auto found = byId.find(id);
    // An unknown id is skipped before it reaches `placed`; an id listed twice fails the insert and
    // yields one row.
    if (found == byId.end() || !placed.insert(id).second) continue;
    ordered.push_back(*found->second);
  }
  for (const core::Location& location : locations) {
    if (!placed.contains(location.id)) ordered.push_back(location);
  }
  return ordered;
}

std::set<std::string> backupRouteTags(const core::AppManifest* manifest) {
  std::set<std::string> tags;
  if (!manifest) return tags;
  const nlohmann::ordered_json& singbox = manifest->profile().singbox();
  const auto outbounds = singbox.find("outbounds");
  if (outbounds == singbox.end() || !outbounds->is_array()) return tags;
  for (const auto& outbound : *outbounds) {
    if (!outbound.is_object()) continue;
    const auto type = outbound.find("type");
    const auto tag = outbound.find("tag");
    if (type == outbound.end() || tag == outbound.end() || !tag->is_string()) continue;
    // A "type" that is not a string merely compares unequal.
    if (*type == "hysteria2") tags.insert(tag->get<std::string>());
  }
  for (std::string& tag : core::markedFallbackTags(manifest)) tags.insert(std::move(tag));
  return tags;
}

std::string locationTag(const core::Location& location, const std::set<std::string>& backupTags) {
  if (location.outboundTags.empty()) return "auto";
  // With tags {a, b} and backup {a}, the result is b.
  for (const std::string& tag : location.outboundTags) {
    if (!backupTags.contains(tag)) return tag;
  }
  return location.outboundTags.front();
}

}  // namespace qox::app
