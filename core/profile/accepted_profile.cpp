/*
 * Finds an outbound by a linear scan, passing over entries whose tag is missing or not a string
 * instead of throwing.
 */
#include "core/profile/accepted_profile.h"

namespace qox::core {

bool AcceptedProfile::hasOutbound(std::string_view tag) const {
  for (const auto& outbound : outbounds) {
    const auto found = outbound.find("tag");
    if (found != outbound.end() && found->is_string() &&
        found->get_ref<const std::string&>() == tag)
      return true;
  }
  return false;
}

}  // namespace qox::core
