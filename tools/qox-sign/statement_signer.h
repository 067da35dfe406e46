#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/p256_key_pair.h"

namespace qox::tools {

inline constexpr std::string_view kCatalogType = "qox-catalog+jws";
inline constexpr std::string_view kRefusalType = "qox-refusal+jws";

// A compact JWS over exactly the given protected-header text and payload bytes, signed with
// ES256: base64url(header) "." base64url(payload) "." base64url(R || S). The header is taken
// as written, so odd headers can be signed too.
std::string signCompactJws(std::string_view protectedHeader, std::string_view payload,
                           const P256KeyPair& key);

// The protected header {"alg":"ES256","kid":kid,"typ":typ} and the compact JWS under it.
std::string statementHeader(std::string_view typ, std::string_view kid);
std::string signStatement(std::string_view payload, std::string_view typ, std::string_view kid,
                          const P256KeyPair& key);

// A signed release document: {"kid": kid, "payload": base64url(payload), "sig":
// base64url(Ed25519 signature over the payload bytes)}.
nlohmann::ordered_json signReleaseDocument(std::string_view payload, std::string_view kid,
                                           const Ed25519KeyPair& key);

}  // namespace qox::tools
