/*
 * Turns the subscription block into a typed value, reading its fields in a fixed order so that the
 * first bad one decides the error.
 */
#include "core/catalog/subscription_info.h"

#include "core/catalog/manifest_fields.h"

namespace qox::core {

namespace fields = manifest_fields;

SubscriptionInfo SubscriptionInfo::fromJson(const nlohmann::ordered_json& json,
                                            std::string_view path) {
  fields::requireObject(json, path);
  SubscriptionInfo info;
  info.name = fields::requiredString(json, "name", path);
  const std::string& status = fields::requiredString(json, "status", path);
  const auto known = subscriptionStatusFromName(status);
  // The status is checked before the counters are read, so an unknown status is reported ahead of
  // a malformed up, down or total.
  if (!known) fields::fail("unknown subscription status: " + status);
  info.status = *known;
  info.up = fields::requiredInteger(json, "up", path);
  info.down = fields::requiredInteger(json, "down", path);
  info.total = fields::requiredInteger(json, "total", path);
  info.expiresAt = fields::requiredTime(json, "expiresAt", path);
  info.resetAt = fields::requiredTime(json, "resetAt", path);
  return info;
}

}  // namespace qox::core
