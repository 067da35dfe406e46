/*
 * Turns a compact signed envelope into claims: the signature is verified first, then the payload
 * is read, then the claims are bound to the signing key.
 */
#include "core/catalog/verified_catalog.h"

#include <utility>

#include "core/catalog/catalog_limits.h"
#include "core/catalog/signed_statement.h"

namespace qox::core {

VerifiedCatalog verifyCatalogEnvelope(std::string_view compact,
                                      const CatalogTrustStore& trustStore) {
  SignedStatement statement = verifySignedStatement(compact, trustStore, catalogLimits);
  CatalogClaims claims = CatalogClaims::fromPayload(std::move(statement.payload));
  // A valid signature is not enough: without this check, a key trusted for one issuer could sign
  // claims naming another.
  if (claims.issuer() != statement.key.issuer() ||
      claims.trustDomain() != statement.key.trustDomain()) {
    throw CatalogRefused(CatalogRefusal::identity,
                         "the signing key may not speak for that issuer or trust domain");
  }
  return VerifiedCatalog(std::move(claims));
}

}  // namespace qox::core
