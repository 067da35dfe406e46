#pragma once

#include <string_view>

namespace qox::core {

// Where the subscription stands, as the provider publishes it.
enum class SubscriptionPhase {
  empty,           // nothing stored
  loading,         // a fetch is under way, or an adopted record's catalog cannot be shown yet
  ready,           // a catalog is shown
  rejected,        // the answer was refused as content
  unreachable,     // no usable answer
  inactive,        // the service says the subscription is not active
  deviceLimit,     // the service says the device limit is reached
  legacyPending,   // a carried-over record could not be confirmed yet
  storageFailure,  // the secure store could not be read
  deleting,        // forget is under way, or failed
};

// The member name: "deviceLimit".
std::string_view subscriptionPhaseName(SubscriptionPhase phase);

}  // namespace qox::core
