#pragma once

// Field readers shared by the catalog model's block readers. Each failure throws
// ManifestFormatException("manifest field error: " + what failed), naming the field by its
// path in the document ("locations[2].outboundTags[0] is not a string").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/time.h"

namespace qox::core::manifest_fields {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& what);

// "path.key", or the key alone at the top level.
std::string join(std::string_view path, std::string_view key);

// The block itself must be an object.
void requireObject(const Json& block, std::string_view path);

// A required member: absent or null fails with "... is missing", a wrong type with
// "... is not a <type>".
const Json& required(const Json& block, std::string_view key, std::string_view path);
const std::string& requiredString(const Json& block, std::string_view key, std::string_view path);
std::int64_t requiredInteger(const Json& block, std::string_view key, std::string_view path);
const Json& requiredObject(const Json& block, std::string_view key, std::string_view path);
const Json& requiredList(const Json& block, std::string_view key, std::string_view path);

// A required integer time in milliseconds since the epoch, 0 meaning none; beyond
// +-8640000000000000 fails.
std::optional<WallTime> requiredTime(const Json& block, std::string_view key,
                                     std::string_view path);

// An optional member: none when absent.
const Json* optional(const Json& block, std::string_view key);

}  // namespace qox::core::manifest_fields
