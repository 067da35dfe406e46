#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// What validation keeps of the catalog's profile: fresh copies, never the manifest's own objects.
struct AcceptedProfile {
  // The cleaned outbound objects in profile order, with the backup group "auto-fallback" right
  // after "auto" when the backup split applied.
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  // {"final": tag} and, when the profile's route had a rules list, "rules" after it.
  nlohmann::ordered_json route = nlohmann::ordered_json::object();

  // Whether an accepted outbound carries the tag.
  bool hasOutbound(std::string_view tag) const;
};

}  // namespace qox::core
