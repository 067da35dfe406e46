/*
 * Supplies the input of the profile tests: a complete catalog around a given sing-box profile, and
 * a ready vless outbound to put in it.
 */
#include "tests/core/profile/profile_fixtures.h"

namespace qox::core::testing {

AppManifest manifestWith(const nlohmann::ordered_json& singbox) {
  auto catalog = nlohmann::ordered_json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 0, "down": 0,
                     "total": 107374182400, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [{"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL",
                   "outboundTags": ["a"]}],
    "profile": {"singboxVersion": "1.13.2", "singbox": {}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 10485760},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download"}
  })");
  // Replaces the empty placeholder whole; ordered_json keeps the caller's key order.
  catalog["profile"]["singbox"] = singbox;
  return AppManifest::fromJson(catalog);
}

// A bare string literal converts to either overload's parameter and is ambiguous, so callers wrap
// it in std::string. Malformed text throws from parse.
AppManifest manifestWith(const std::string& singbox) {
  return manifestWith(nlohmann::ordered_json::parse(singbox));
}

nlohmann::ordered_json vless(const std::string& tag, const std::string& server) {
  // The build test spells out this key order in kVlessA.
  return {{"type", "vless"},
          {"tag", tag},
          {"server", server},
          {"server_port", 443},
          {"uuid", "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d"},
          {"tls", {{"enabled", true}, {"server_name", "edge.qox.test"}}}};
}

}  // namespace qox::core::testing
