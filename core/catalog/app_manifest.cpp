/*
 * Builds an AppManifest from a catalog's JSON. fromJson wraps read, which goes through the fields
 * in a fixed order, so the first bad one decides the error. Required fields are strict, while the
 * two flags and the mirror list are lenient: an unusable value there counts as false or is left
 * out.
 */
#include "core/catalog/app_manifest.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "core/catalog/manifest_fields.h"
#include "core/catalog/manifest_format_exception.h"
#include "core/catalog/speed_test.h"
#include "core/catalog/subscription_info.h"

namespace qox::core {
namespace {

namespace fields = manifest_fields;
using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxSources = 8;
constexpr std::size_t kMaxSourceLength = 128;

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isSegmentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^https://[a-z0-9.-]+(:[0-9]{1,5})?/([A-Za-z0-9_-]+/)*$ : a lower-case https origin with an
// optional port, then a path of simple segments ending in "/".
bool isMirrorBase(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  std::size_t i = kScheme.size();
  const std::size_t hostStart = i;
  while (i < text.size() && isHostChar(text[i])) ++i;
  if (i == hostStart) return false;
  if (i < text.size() && text[i] == ':') {
    // Steps over the colon first, so the count below covers digits alone: one to five of them.
    const std::size_t portStart = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == portStart || i - portStart > 5) return false;
  }
  // The slash after the origin is required, even when no path follows.
  if (i >= text.size() || text[i] != '/') return false;
  ++i;
  while (i < text.size()) {
    const std::size_t segmentStart = i;
    while (i < text.size() && isSegmentChar(text[i])) ++i;
    // A segment needs a character and a closing slash: after the origin "a/b/" passes, while "a//"
    // and "a/b" fail.
    if (i == segmentStart || i >= text.size() || text[i] != '/') return false;
    ++i;
  }
  return true;
}

// A missing or non-list value gives an empty result, and a bad entry is skipped without refusing
// the catalog.
std::vector<std::string> readSources(const Json* value) {
  std::vector<std::string> sources;
  if (value == nullptr || !value->is_array()) return sources;
  for (const auto& item : *value) {
    // Counts accepted entries, so skipped ones use up no place: with two bad entries among ten,
    // the other eight can all be kept.
    if (sources.size() == kMaxSources) break;
    if (!item.is_string()) continue;
    const auto& text = item.get_ref<const std::string&>();
    // The length is tested first, which bounds the scan in isMirrorBase to 128 bytes.
    if (text.size() > kMaxSourceLength || !isMirrorBase(text)) continue;
    if (std::find(sources.begin(), sources.end(), text) != sources.end()) continue;
    sources.push_back(text);
  }
  return sources;
}

bool isTrue(const Json* value) {
  // The kind is tested before get, which throws on a value that is not a boolean. The text "true"
  // and the number 1 count as false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

AppManifest::AppManifest(std::vector<Location> locations, Profile profile, AppInfo app,
                         bool signedRefusals, bool signedNotFound, std::vector<std::string> sources)
    : _locations(std::move(locations)),
      _profile(std::move(profile)),
      _app(std::move(app)),
      _signedRefusals(signedRefusals),
      _signedNotFound(signedNotFound),
      _sources(std::move(sources)) {}

AppManifest AppManifest::read(const Json& json, bool isSigned) {
  fields::requireObject(json, "");
  fields::requiredInteger(json, "schema", "");
  // Parsed for its checks and then dropped, as are links and speedTest below: a malformed block
  // still refuses the catalog.
  SubscriptionInfo::fromJson(fields::requiredObject(json, "subscription", ""));
  const auto& items = fields::requiredList(json, "locations", "");
  std::vector<Location> locations;
  locations.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The path carries the index, so the third entry is read as "locations[2]".
    locations.push_back(Location::fromJson(items[i], "locations[" + std::to_string(i) + "]"));
  }
  Profile profile = Profile::fromJson(fields::requiredObject(json, "profile", ""));
  fields::requiredList(json, "links", "");
  SpeedTest::fromJson(fields::requiredObject(json, "speedTest", ""));
  AppInfo app = AppInfo::fromJson(fields::requiredObject(json, "app", ""));
  const bool signedRefusals = isTrue(fields::optional(json, "signedRefusals"));
  const bool signedNotFound = isTrue(fields::optional(json, "signedNotFound"));
  std::vector<std::string> sources;
  if (isSigned) sources = readSources(fields::optional(json, "sources"));
  return AppManifest(std::move(locations), std::move(profile), std::move(app), signedRefusals,
                     signedNotFound, std::move(sources));
}

AppManifest AppManifest::fromJson(const Json& json, bool isSigned) {
  try {
    return read(json, isSigned);
  } catch (const ManifestFormatException&) {
    // Passed on unchanged, so that its message does not get the prefix added below.
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the document. std::bad_alloc is a std::exception,
    // so without this handler, placed ahead of the general one, it would be reported as a format
    // error.
    throw;
  } catch (const std::exception& e) {
    // Other standard exceptions, such as those of the JSON library, become the one type callers
    // expect for a bad document.
    throw ManifestFormatException(std::string("manifest field error: ") + e.what());
  }
}

}  // namespace qox::core
