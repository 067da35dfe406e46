/*
 * Builds the user's message from a fixed prefix and the reason, then stores the bare reason
 * separately.
 */
#include "core/profile/profile_rejected.h"

#include <utility>

namespace qox::core {
namespace {
const std::string kPrefix = "This subscription's profile is not supported: ";
}  // namespace

ProfileRejected::ProfileRejected(std::string reason)
    : DomainError("ProfileRejected", kPrefix + reason, kPrefix + reason),
      _reason(std::move(reason)) {}

}  // namespace qox::core
