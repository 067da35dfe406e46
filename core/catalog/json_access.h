#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core::json_access {

// The member of an object, or null when the value is not an object or has no such key.
inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object,
                                            std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The value of a JSON integer that fits in 64 signed bits; none for any other value
// (fractions, booleans, strings, integers written beyond 2^63 - 1).
inline std::optional<std::int64_t> integer(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The largest magnitude of a time the client represents, in milliseconds from the epoch.
inline constexpr std::int64_t kMaxEpochMillis = 8640000000000000;

}  // namespace qox::core::json_access
