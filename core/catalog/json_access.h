#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/type_error.h"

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

// A string member: none when absent or null; any other type throws TypeError
// "<context>: \"<key>\" is not a string" (naming the member, never its value).
inline std::optional<std::string> optionalString(const nlohmann::ordered_json& object,
                                                 std::string_view key, std::string_view context) {
  const auto* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw TypeError(std::string(context) + ": \"" + std::string(key) + "\" is not a string");
  }
  return value->get<std::string>();
}

// A string member that must be there; absence throws as another type does.
inline std::string requiredString(const nlohmann::ordered_json& object, std::string_view key,
                                  std::string_view context) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    throw TypeError(std::string(context) + ": \"" + std::string(key) + "\" is not a string");
  }
  return value->get<std::string>();
}

// The largest magnitude of a time the client represents, in milliseconds from the epoch.
inline constexpr std::int64_t kMaxEpochMillis = 8640000000000000;

}  // namespace qox::core::json_access
