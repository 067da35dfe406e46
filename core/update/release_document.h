#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/update/platform_release.h"
#include "core/update/release_info.h"
#include "core/update/update_keys.h"

// The signed release document that travels in the catalog's app.release member:
//   {"kid": key id, "payload": base64url of a JSON text, "sig": base64url Ed25519 signature}
// Every function here is pure. A document that fails any check gives nothing, never an error.
namespace qox::core {

// The name of this build's entry in the payload's platforms.
inline constexpr std::string_view kReleasePlatform = "windows-x64";

// Checks the signature over the decoded payload bytes with the key the document's kid names,
// then reads the payload (ordinary JSON; a repeated member name keeps its last value). Any
// JSON value is accepted as the document; null stands for an absent one.
std::optional<ReleaseInfo> verifyReleaseDocument(const nlohmann::ordered_json& document,
                                                 const UpdateKeys& keys);

// The payload's schema (1), minBuild (an integer) and platforms. One malformed platform entry
// voids the whole payload; an entry without a usable address is left out.
std::optional<ReleaseInfo> parseReleasePayload(const nlohmann::ordered_json& json);

// One platform entry; its address list may come out empty. Nothing when the entry breaks a
// rule (types, a size above 0, a lower-case SHA-256, notes an object when present).
std::optional<PlatformRelease> _parsePlatform(const nlohmann::ordered_json& json);

}  // namespace qox::core
