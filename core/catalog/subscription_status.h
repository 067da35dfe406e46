#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qox::core {

// The state of the subscription the catalog was issued for.
enum class SubscriptionStatus { active, expired, depleted };

// The member for its catalog text ("active", "expired", "depleted"), or none.
std::optional<SubscriptionStatus> subscriptionStatusFromName(std::string_view name);
std::string_view subscriptionStatusName(SubscriptionStatus status);
// The text form: "SubscriptionStatus.active".
std::string toString(SubscriptionStatus status);

}  // namespace qox::core
