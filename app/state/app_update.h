#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace qox::app {

// The offered release of the update check, as far as the app state reads it.
struct PlatformRelease {
  std::int64_t build = 0;

  bool operator==(const PlatformRelease&) const = default;
};

// One result of the update check: the offered release, if any, and whether the installed build
// is below the release's minimum build. Where each check counts as its own result, even when
// equal to the last, results travel as shared pointers.
struct AppUpdate {
  std::optional<PlatformRelease> release;
  bool required = false;

  bool operator==(const AppUpdate&) const = default;
};

using AppUpdatePtr = std::shared_ptr<const AppUpdate>;

}  // namespace qox::app
