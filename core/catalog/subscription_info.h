#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/subscription_status.h"
#include "core/runtime/time.h"

namespace qox::core {

// The catalog's "subscription" block. The manifest checks its shape and keeps none of it.
struct SubscriptionInfo {
  std::string name;
  SubscriptionStatus status = SubscriptionStatus::active;
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t total = 0;
  std::optional<WallTime> expiresAt;  // 0 in the document: none
  std::optional<WallTime> resetAt;    // 0 in the document: none

  // Reads name, status, up, down, total, expiresAt, resetAt in that order; throws
  // ManifestFormatException ("unknown subscription status: paused" for a status it does not
  // know). `path` names the block in error texts.
  static SubscriptionInfo fromJson(const nlohmann::ordered_json& json,
                                   std::string_view path = "subscription");
};

}  // namespace qox::core
