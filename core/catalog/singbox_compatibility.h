#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qox::core {

// The sing-box version this app is built and tested with, and the oldest minor line whose
// profiles it still accepts.
inline constexpr std::string_view kAppSingboxVersion = "1.14.0";
inline constexpr int kMinSingboxMajor = 1;
inline constexpr int kMinSingboxMinor = 12;

// None when a profile written for `manifestVersion` is supported (its major.minor from 1.12 up
// to the app's 1.14), else the reason in words. Further version parts are ignored.
std::optional<std::string> checkCompatibility(std::string_view manifestVersion);

}  // namespace qox::core
