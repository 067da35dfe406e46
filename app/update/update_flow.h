#pragma once

#include <filesystem>
#include <optional>

#include "app/feature_records/update_phase.h"
#include "core/update/platform_release.h"

namespace qox::app {

// Where the offered release stands on its way to the installer: the phase, the release, the
// fraction of its bytes received and the verified installer file.
struct UpdateFlow {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<core::PlatformRelease> release{};
  double progress = 0;
  std::optional<std::filesystem::path> file{};

  bool operator==(const UpdateFlow&) const = default;
};

}  // namespace qox::app
