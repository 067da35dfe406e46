/*
 * Builds a parsed catalog around a given release document and wraps a catalog in a ready
 * subscription snapshot, so that the result of the first function can be passed straight to the
 * second.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app::testing {

// A catalog of the right shape whose app block carries the release document (none for null).
inline std::shared_ptr<const core::AppManifest> catalogWithRelease(
    const nlohmann::ordered_json& release) {
  auto doc = nlohmann::ordered_json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 0, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [{"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL",
                   "outboundTags": ["nl-ams-1"]}],
    "profile": {"singboxVersion": "1.13.2",
                "singbox": {"outbounds": [{"type": "selector", "tag": "qox",
                                           "outbounds": ["auto"]}]}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 1048576},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"}
  })");
  // For a null release the key is left out altogether, so the parser meets an app block without a
  // release and not one holding null.
  if (!release.is_null()) doc["app"]["release"] = release;
  // Goes through the real parser, so the literal above has to stay a valid catalog or every caller
  // fails here.
  return std::make_shared<const core::AppManifest>(core::AppManifest::fromJson(doc));
}

inline core::SubscriptionSnapshotRef readySnapshot(
    std::shared_ptr<const core::AppManifest> manifest) {
  return core::SubscriptionSnapshot::make(core::SubscriptionPhase::ready, std::move(manifest),
                                          std::nullopt, false);
}

}  // namespace qox::app::testing
