/*
 * Takes no argument, so the text cannot vary with the answer that was refused.
 */
#include "core/subscription/unsigned_refusal.h"

namespace qox::core {

UnsignedRefusal::UnsignedRefusal() : DomainError("UnsignedRefusal", kText, kText) {}

}  // namespace qox::core
