#include "core/profile/profile_rejected.h"

#include <utility>

namespace qox::core {

ProfileRejected::ProfileRejected(std::string reason)
    : DomainError("ProfileRejected", "This subscription's profile is not supported: " + reason),
      _reason(std::move(reason)) {}

}  // namespace qox::core
