/*
 * Reads typed members out of a JSON block and reports each failure with the field's path. The
 * typed readers go through required for presence, then check the type themselves. The references
 * and pointers they return point into the block, so it must outlive them.
 */
#include "core/catalog/manifest_fields.h"

#include "core/catalog/json_access.h"
#include "core/catalog/manifest_format_exception.h"
#include "core/runtime/time_format.h"

namespace qox::core::manifest_fields {

void fail(const std::string& what) {
  throw ManifestFormatException("manifest field error: " + what);
}

std::string join(std::string_view path, std::string_view key) {
  // "locations[2]" and "id" give "locations[2].id"; an empty path leaves "id" without a leading
  // dot.
  if (path.empty()) return std::string(key);
  std::string out(path);
  out += '.';
  out += key;
  return out;
}

void requireObject(const Json& block, std::string_view path) {
  if (!block.is_object())
    fail(std::string(path.empty() ? "the document" : path) + " is not an object");
}

// A member that is present but null comes back as a pointer to a JSON null, so the caller still
// has to check the type.
const Json* optional(const Json& block, std::string_view key) {
  return json_access::member(block, key);
}

const Json& required(const Json& block, std::string_view key, std::string_view path) {
  const Json* value = json_access::member(block, key);
  // The dereference below relies on fail never returning. A block that is not an object also ends
  // here as "is missing", so readers call requireObject first to get the clearer message.
  if (value == nullptr || value->is_null()) fail(join(path, key) + " is missing");
  return *value;
}

const std::string& requiredString(const Json& block, std::string_view key, std::string_view path) {
  const Json& value = required(block, key, path);
  if (!value.is_string()) fail(join(path, key) + " is not a string");
  return value.get_ref<const std::string&>();
}

std::int64_t requiredInteger(const Json& block, std::string_view key, std::string_view path) {
  const Json& value = required(block, key, path);
  if (!value.is_number_integer()) fail(join(path, key) + " is not an integer");
  const auto number = json_access::integer(value);
  // An unsigned value above 2^63 - 1 passes the type test above but has no signed 64-bit form,
  // hence its own message.
  if (!number) fail(join(path, key) + " is outside the 64-bit integer range");
  return *number;
}

const Json& requiredObject(const Json& block, std::string_view key, std::string_view path) {
  const Json& value = required(block, key, path);
  if (!value.is_object()) fail(join(path, key) + " is not an object");
  return value;
}

const Json& requiredList(const Json& block, std::string_view key, std::string_view path) {
  const Json& value = required(block, key, path);
  if (!value.is_array()) fail(join(path, key) + " is not a list");
  return value;
}

std::optional<WallTime> requiredTime(const Json& block, std::string_view key,
                                     std::string_view path) {
  const std::int64_t millis = requiredInteger(block, key, path);
  // Negative times are allowed here, so both ends are checked.
  if (millis > json_access::kMaxEpochMillis || millis < -json_access::kMaxEpochMillis) {
    fail(join(path, key) + " is not a time this client can represent");
  }
  // Only a written 0 means none; an absent or null member has already failed.
  if (millis == 0) return std::nullopt;
  return fromEpochMillis(millis);
}

}  // namespace qox::core::manifest_fields
