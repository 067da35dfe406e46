#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Readers of the engine's /proxies answer ({"proxies": {tag: {"type", "now", "all", "history"},
// ...}}). Each takes any JSON value and gives nothing for a shape it does not expect.
namespace qox::core::clash_proxies {

using Json = nlohmann::ordered_json;

// Entries looked at when following a group's current members.
inline constexpr int kMaxHops = 8;

// The "proxies" object, or null.
const Json* proxiesOf(const Json& json);
// The tag's entry when it is an object, or null.
const Json* entryOf(const Json& json, const std::string& tag);
// The entry's member as a non-empty text.
std::optional<std::string> nonEmptyString(const Json& entry, const char* key);
// Whether the entry's "type" is `wanted` (lower case), ignoring case.
bool typeIs(const Json& entry, const std::string& wanted);
// Whether the entry has a delay history.
bool hasHistory(const Json* entry);

// The texts of the tag's "all" list (the tag itself for an entry without one); none when the
// tag has no entry, "all" is no list, or it lists no text.
std::optional<std::vector<std::string>> leaves(const Json& json, const std::string& tag);
// The leaf the tag routes through now, following "now" from group to group (a leaf answers
// itself); none past kMaxHops or at a group without a current member.
std::optional<std::string> routedThrough(const Json& json, const std::string& tag);
// The leaf the group uses now; unlike routedThrough, a leaf is no answer for itself.
std::optional<std::string> currentLeaf(const Json& json, const std::string& tag);
// The tag of the first entry of type "direct".
std::optional<std::string> directTag(const Json& json);
// The first selector, in the answer's order, whose members include the tag.
const Json* firstSelectorListing(const Json& json, const std::string& tag);

}  // namespace qox::core::clash_proxies
