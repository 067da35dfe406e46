/*
 * Turns a failed storage operation into one error text.
 */
#include "core/subscription/subscription_store_exception.h"

#include <utility>

namespace qox::core {

// The base is built before the members, so the text copies both strings before they are moved
// from.
SubscriptionStoreException::SubscriptionStoreException(std::string operation, std::string detail)
    : DomainError("subscription store", operation + " refused (" + detail + ")"),
      _operation(std::move(operation)),
      _detail(std::move(detail)) {}

}  // namespace qox::core
