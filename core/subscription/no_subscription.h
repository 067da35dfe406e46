#pragma once

namespace qox::core {

// Written when the user removes the subscription.
struct NoSubscription {
  bool operator==(const NoSubscription&) const = default;
};

}  // namespace qox::core
