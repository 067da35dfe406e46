#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/update/platform_release.h"

namespace qox::core {

// The verified payload of a release document: the lowest build still allowed to run, and the
// releases of the platforms that have at least one usable address, in document order.
struct ReleaseInfo {
  std::int64_t minBuild = 0;
  std::vector<std::pair<std::string, PlatformRelease>> platforms;

  // The entry of the platform, or null.
  const PlatformRelease* platform(std::string_view name) const;

  bool operator==(const ReleaseInfo&) const = default;
};

}  // namespace qox::core
