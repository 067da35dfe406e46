#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Lenient decoding of JSON documents into a few known fields, the way ordinary record readers
// take them: member names match a field ignoring letter case, unknown members are ignored, of
// repeated members the last wins, and null leaves a field empty. The document itself must be
// well-formed JSON; a field of the wrong kind fails the whole decoding.
namespace qox::helper {

// The raw value of each of fields (in the same order) in the JSON object json, empty for a
// field no member names. null as the whole document gives no members. False when json is no
// object, not null, or not well-formed.
bool lenientFields(std::string_view json, std::span<const std::string_view> fields,
                   std::vector<std::string_view>& values);

// The members of the JSON object json by their exact names (of repeated names the last wins);
// null gives none. False when json is no object, not null, or not well-formed.
bool lenientMembers(std::string_view json, std::map<std::string, std::string_view>& members);

// A string field: a JSON string, or null or no value (out stays empty). False for any other
// value.
bool lenientString(std::string_view raw, std::string& out);

// A 64-bit integer field: a JSON number written as an integer within range, or null or no
// value (out stays 0). False for any other value (a fraction, an exponent, a string).
bool lenientInt64(std::string_view raw, std::int64_t& out);

}  // namespace qox::helper
