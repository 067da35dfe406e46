#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qox::core {

// A server location of the catalog.
struct Location {
  std::string id;
  std::string name;
  std::string countryCode;
  std::vector<std::string> outboundTags;  // the sing-box outbounds that serve it
  std::optional<std::string> city;        // a non-empty string, else none

  // Reads id, name, countryCode, outboundTags (strings only), then city; throws
  // ManifestFormatException. `path` names the item in error texts.
  static Location fromJson(const nlohmann::ordered_json& json, std::string_view path = "location");

  bool operator==(const Location&) const = default;
};

}  // namespace qox::core
