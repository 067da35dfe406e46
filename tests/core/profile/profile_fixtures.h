#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"

namespace qox::core::testing {

// A catalog whose sing-box profile is the given object.
AppManifest manifestWith(const nlohmann::ordered_json& singbox);
// The same, with the profile given as JSON text.
AppManifest manifestWith(const std::string& singbox);

// A valid vless outbound (TLS on) with the tag and server.
nlohmann::ordered_json vless(const std::string& tag, const std::string& server = "203.0.113.5");

}  // namespace qox::core::testing
