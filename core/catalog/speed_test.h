#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// The catalog's "speedTest" block. The manifest checks its shape and keeps none of it.
struct SpeedTest {
  std::string url;
  std::int64_t maxBytes = 0;

  // Reads url (string) then maxBytes (integer); throws ManifestFormatException.
  static SpeedTest fromJson(const nlohmann::ordered_json& json,
                            std::string_view path = "speedTest");
};

}  // namespace qox::core
