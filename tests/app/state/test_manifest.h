#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app::testing {

// Two locations: "nl-ams" (exits "nl-ams-1", "nl-ams-2") and "de-fra" (exit "de-fra-1").
inline nlohmann::ordered_json defaultLocations() {
  return nlohmann::ordered_json::parse(R"([
      {"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL",
       "outboundTags": ["nl-ams-1", "nl-ams-2"]},
      {"id": "de-fra", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-fra-1"]}
    ])");
}

// A catalog of the right shape with the default locations, or the given ones; its app block
// carries the release document when one is given (not null).
inline std::shared_ptr<const core::AppManifest> makeManifest(
    nlohmann::ordered_json locations = defaultLocations(),
    const nlohmann::ordered_json& release = nullptr) {
  auto doc = nlohmann::ordered_json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 0, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [],
    "profile": {"singboxVersion": "1.13.2",
                "singbox": {"outbounds": [{"type": "selector", "tag": "qox",
                                           "outbounds": ["auto"]}]}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 1048576},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"},
    "signedRefusals": false,
    "signedNotFound": false
  })");
  doc["locations"] = std::move(locations);
  if (!release.is_null()) doc["app"]["release"] = release;
  return std::make_shared<const core::AppManifest>(core::AppManifest::fromJson(doc));
}

inline core::SubscriptionSnapshotRef snapshotOf(
    core::SubscriptionPhase phase, std::shared_ptr<const core::AppManifest> manifest = nullptr,
    std::optional<std::string> message = std::nullopt, bool cached = false) {
  return core::SubscriptionSnapshot::make(phase, std::move(manifest), std::move(message), cached);
}

}  // namespace qox::app::testing
