/*
 * Builds the corrupt-record error, passing the failed check's name to DomainError as its detail.
 */
#include "core/subscription/subscription_record_corrupt.h"

#include <utility>

namespace qox::core {

SubscriptionRecordCorrupt::SubscriptionRecordCorrupt(std::string what)
    : DomainError("subscription record unreadable", std::move(what)) {}

}  // namespace qox::core
