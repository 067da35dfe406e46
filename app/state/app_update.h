#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace qox::app {

// The offered release of the update check, as far as the app state reads it.
struct PlatformRelease {
  std::int64_t build = 0;
};

// One result of the update check. Results travel as shared pointers: each check is its own
// result, even when equal to the last.
struct AppUpdate {
  std::optional<PlatformRelease> release;
  // The installed build is below the release's minimum build.
  bool required = false;
};

using AppUpdatePtr = std::shared_ptr<const AppUpdate>;

}  // namespace qox::app
