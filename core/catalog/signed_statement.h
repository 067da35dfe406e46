#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_limits.h"
#include "core/catalog/catalog_refused.h"
#include "core/catalog/catalog_trust_store.h"
#include "core/catalog/trusted_catalog_key.h"

namespace qox::core {

// A verified statement: its payload, read strictly, and the key that signed it.
struct SignedStatement {
  nlohmann::ordered_json payload;
  TrustedCatalogKey key;
};

// Verifies a compact JWS signed with ES256 by one of the trusted keys, under a limit profile,
// and reads its payload strictly. Narrower than JWS: three header fields at most ("alg",
// "kid", "typ"), the profile's pinned alg and typ, canonical unpadded base64url, a raw 64-byte
// R || S signature. Sizes are checked before any parsing and the payload is read only once
// its signature has verified. Throws CatalogRefused at the first failed check.
//
// The work is a few base64 and JSON passes and one ECDSA verification (well under a
// millisecond for the largest catalog), so it runs synchronously; callers on the event loop
// call it directly from their coroutine.
SignedStatement verifySignedStatement(std::string_view compact, const CatalogTrustStore& trustStore,
                                      const CatalogLimits& limits);

}  // namespace qox::core
