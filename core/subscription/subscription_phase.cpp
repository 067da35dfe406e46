/*
 * Maps each phase to the spelling of its enumerator through a switch with no default label, so a
 * compiler that warns about unhandled enumerators can point at a phase added without a name.
 */
#include "core/subscription/subscription_phase.h"

namespace qox::core {

std::string_view subscriptionPhaseName(SubscriptionPhase phase) {
  switch (phase) {
    case SubscriptionPhase::empty:
      return "empty";
    case SubscriptionPhase::loading:
      return "loading";
    case SubscriptionPhase::ready:
      return "ready";
    case SubscriptionPhase::rejected:
      return "rejected";
    case SubscriptionPhase::unreachable:
      return "unreachable";
    case SubscriptionPhase::inactive:
      return "inactive";
    case SubscriptionPhase::deviceLimit:
      return "deviceLimit";
    case SubscriptionPhase::legacyPending:
      return "legacyPending";
    case SubscriptionPhase::storageFailure:
      return "storageFailure";
    case SubscriptionPhase::deleting:
      return "deleting";
  }
  // Reached when the value equals no enumerator, as after a cast from an integer.
  return "unknown";
}

}  // namespace qox::core
