#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qox::testing {

// The keys of a JSON object in the order it holds them.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace qox::testing
