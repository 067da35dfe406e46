#pragma once

#include <string_view>
#include <utility>

#include "core/catalog/catalog_claims.h"
#include "core/catalog/catalog_trust_store.h"

namespace qox::core {

// The claims of a catalog envelope that verified under a trusted key which may speak for the
// claimed issuer and trust domain.
class VerifiedCatalog {
 public:
  explicit VerifiedCatalog(CatalogClaims claims) : _claims(std::move(claims)) {}

  const CatalogClaims& claims() const noexcept { return _claims; }

 private:
  CatalogClaims _claims;
};

// Verifies a signed catalog (the catalog limit profile, typ "qox-catalog+jws"), reads its
// claims and binds them to the signing key: the claimed issuer and trust domain must be the
// key's, exactly. Throws CatalogRefused. Synchronous, like verifySignedStatement.
VerifiedCatalog verifyCatalogEnvelope(std::string_view compact,
                                      const CatalogTrustStore& trustStore);

}  // namespace qox::core
