/*
 * Maps subscription states to their catalog text and back; both directions must use the same
 * names, or a state would not survive the round trip.
 */
#include "core/catalog/subscription_status.h"

namespace qox::core {

std::optional<SubscriptionStatus> subscriptionStatusFromName(std::string_view name) {
  // Matching is exact, so "Active" gives none.
  if (name == "active") return SubscriptionStatus::active;
  if (name == "expired") return SubscriptionStatus::expired;
  if (name == "depleted") return SubscriptionStatus::depleted;
  return std::nullopt;
}

std::string_view subscriptionStatusName(SubscriptionStatus status) {
  switch (status) {
    case SubscriptionStatus::active:
      return "active";
    case SubscriptionStatus::expired:
      return "expired";
    case SubscriptionStatus::depleted:
      return "depleted";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

std::string toString(SubscriptionStatus status) {
  return "SubscriptionStatus." + std::string(subscriptionStatusName(status));
}

}  // namespace qox::core
