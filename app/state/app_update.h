#pragma once

#include <optional>

namespace qox::app {

// The release the update check offers, as far as the tunnel logic reads it.
struct PlatformRelease {
  int build = 0;

  bool operator==(const PlatformRelease&) const = default;
};

// The update check's result: the offered release, if any, and whether the installed build is
// below the release's minimum build.
struct AppUpdate {
  std::optional<PlatformRelease> release;
  bool required = false;

  bool operator==(const AppUpdate&) const = default;
};

}  // namespace qox::app
