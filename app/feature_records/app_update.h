#pragma once

#include <memory>
#include <optional>

#include "core/update/platform_release.h"

namespace qox::app {

// One result of the update check: the newer release for this platform, if any, and whether the
// running build is below the release document's minimum build. Where each check counts as its
// own result, even when equal to the last, results travel as shared pointers.
struct AppUpdate {
  std::optional<core::PlatformRelease> release;
  bool required = false;

  bool operator==(const AppUpdate&) const = default;
};

using AppUpdatePtr = std::shared_ptr<const AppUpdate>;

}  // namespace qox::app
