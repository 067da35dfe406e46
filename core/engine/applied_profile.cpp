/*
 * Copies the profile with another selected tag, leaving the original unchanged.
 */
#include "core/engine/applied_profile.h"

#include <utility>

namespace qox::core {

AppliedProfile AppliedProfile::withSelected(std::string tag) const {
  return AppliedProfile{digest, std::move(tag), controlPort};
}

}  // namespace qox::core
