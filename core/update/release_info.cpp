/*
 * Finds a platform's release by a linear scan; the result points into platforms, so changing that
 * vector can invalidate it.
 */
#include "core/update/release_info.h"

namespace qox::core {

const PlatformRelease* ReleaseInfo::platform(std::string_view name) const {
  for (const auto& [key, release] : platforms) {
    if (key == name) return &release;
  }
  return nullptr;
}

}  // namespace qox::core
