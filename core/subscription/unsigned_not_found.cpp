/*
 * Hands the one fixed text to the base, so each instance reads alike.
 */
#include "core/subscription/unsigned_not_found.h"

namespace qox::core {

UnsignedNotFound::UnsignedNotFound() : DomainError("UnsignedNotFound", kText, kText) {}

}  // namespace qox::core
