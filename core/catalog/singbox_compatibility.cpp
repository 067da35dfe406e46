/*
 * Decides whether a profile's sing-box version lies between the oldest accepted minor line and the
 * app's own version. Both strings go through one parser into major and minor numbers, and the
 * pairs compare major first, so 1.9 sorts below 1.12.
 */
#include "core/catalog/singbox_compatibility.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace qox::core {
namespace {

using MajorMinor = std::pair<std::int64_t, std::int64_t>;

std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars alone would accept a leading minus sign, so non-digits are refused first; it still
  // catches values too large for 64 bits.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Major and minor: at least two parts split at ".", the first two decimal integers.
std::optional<MajorMinor> majorMinor(std::string_view version) {
  const auto firstDot = version.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  const auto rest = version.substr(firstDot + 1);
  const auto major = decimal(version.substr(0, firstDot));
  // Without a second dot, substr takes the whole rest: "1.14" and "1.14.0" both give minor 14,
  // while "1.14-beta" gives none.
  const auto minor = decimal(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return MajorMinor{*major, *minor};
}

}  // namespace

std::optional<std::string> checkCompatibility(std::string_view manifestVersion) {
  const auto manifest = majorMinor(manifestVersion);
  const auto app = majorMinor(kAppSingboxVersion);
  const std::string version(manifestVersion);
  if (!manifest || !app) {
    return "unreadable sing-box version: manifest=\"" + version + "\" app=\"" +
           std::string(kAppSingboxVersion) + "\"";
  }
  if (*manifest < MajorMinor{kMinSingboxMajor, kMinSingboxMinor}) {
    return "manifest sing-box version " + version + " is below the minimum supported version " +
           std::to_string(kMinSingboxMajor) + "." + std::to_string(kMinSingboxMinor);
  }
  // The upper bound is inclusive and ignores the patch part, so 1.14.9 passes against an app at
  // 1.14.0.
  if (*manifest <= *app) return std::nullopt;
  return "manifest sing-box version " + version + " is newer than the app's " +
         std::string(kAppSingboxVersion);
}

}  // namespace qox::core
