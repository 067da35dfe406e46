/*
 * Pure lookups over a parsed proxy table, where an entry with an "all" list is a group and one
 * without it is a leaf. The readers build on proxiesOf and entryOf, which check the shapes, so a
 * missing or odd part ends as null or an empty result. Returned pointers lead into the caller's
 * JSON value and are valid only while it lives unchanged.
 */
#include "core/probe/clash_proxy_table.h"

#include <algorithm>
#include <cctype>

namespace qox::core::clash_proxies {
namespace {

bool lists(const Json& entry, const std::string& tag) {
  const auto all = entry.find("all");
  if (all == entry.end() || !all->is_array()) return false;
  // The type is checked first, so members that are not texts are passed over.
  return std::any_of(all->begin(), all->end(),
                     [&](const Json& member) { return member.is_string() && member == tag; });
}

}  // namespace

const Json* proxiesOf(const Json& json) {
  if (!json.is_object()) return nullptr;
  const auto found = json.find("proxies");
  return found != json.end() && found->is_object() ? &*found : nullptr;
}

const Json* entryOf(const Json& json, const std::string& tag) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return nullptr;
  const auto found = proxies->find(tag);
  return found != proxies->end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> nonEmptyString(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  std::string value = found->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

bool typeIs(const Json& entry, const std::string& wanted) {
  const auto found = entry.find("type");
  if (found == entry.end() || !found->is_string()) return false;
  const std::string& type = found->get_ref<const std::string&>();
  // Given both ends, std::equal also compares the lengths, so a longer type with the same start
  // does not match. Only the entry's side is lowered, hence the lower-case `wanted`. The cast
  // matters because tolower is undefined for negative char values.
  return std::equal(type.begin(), type.end(), wanted.begin(), wanted.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool hasHistory(const Json* entry) {
  if (!entry) return false;
  const auto history = entry->find("history");
  return history != entry->end() && history->is_array() && !history->empty();
}

std::optional<std::vector<std::string>> leaves(const Json& json, const std::string& tag) {
  const Json* entry = entryOf(json, tag);
  if (!entry) return std::nullopt;
  const auto all = entry->find("all");
  if (all == entry->end()) return std::vector<std::string>{tag};
  if (!all->is_array()) return std::nullopt;
  std::vector<std::string> found;
  for (const Json& member : *all) {
    if (member.is_string()) found.push_back(member.get<std::string>());
  }
  // An empty list is never returned, so callers may use front() on a result.
  if (found.empty()) return std::nullopt;
  return found;
}

std::optional<std::string> routedThrough(const Json& json, const std::string& tag) {
  std::string current = tag;
  // For "auto" now at "eu" and "eu" now at "de-1", the third look finds no "all" and gives "de-1".
  // The bound also ends cycles: a leaf behind 7 groups is found, behind 8 it is not.
  for (int looked = 0; looked < kMaxHops; ++looked) {
    const Json* entry = entryOf(json, current);
    if (!entry) return std::nullopt;
    if (!entry->contains("all")) return current;
    const auto now = nonEmptyString(*entry, "now");
    if (!now) return std::nullopt;
    current = *now;
  }
  return std::nullopt;
}

std::optional<std::string> currentLeaf(const Json& json, const std::string& tag) {
  if (!proxiesOf(json)) return std::nullopt;
  std::string current = tag;
  for (int looked = 0; looked < kMaxHops; ++looked) {
    const Json* entry = entryOf(json, current);
    if (!entry) return std::nullopt;
    // Here "now" is followed even on an entry without "all". The walk ends at the first entry
    // without a current member, which counts only if it is not the starting tag and not a group.
    if (const auto now = nonEmptyString(*entry, "now")) {
      current = *now;
      continue;
    }
    if (current != tag && !entry->contains("all")) return current;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> directTag(const Json& json) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return std::nullopt;
  // The ordered JSON type keeps the answer's order, which makes "first" well defined.
  for (const auto& [tag, entry] : proxies->items()) {
    if (entry.is_object() && typeIs(entry, "direct")) return tag;
  }
  return std::nullopt;
}

const Json* firstSelectorListing(const Json& json, const std::string& tag) {
  const Json* proxies = proxiesOf(json);
  if (!proxies) return nullptr;
  for (const auto& [name, entry] : proxies->items()) {
    if (entry.is_object() && typeIs(entry, "selector") && lists(entry, tag)) return &entry;
  }
  return nullptr;
}

}  // namespace qox::core::clash_proxies
