/*
 * Builds trusted key values, either from a ready JWK or from P-256 coordinates that are first
 * wrapped in one.
 */
#include "core/catalog/trusted_catalog_key.h"

#include <utility>

namespace qox::core {

TrustedCatalogKey::TrustedCatalogKey(std::string kid, std::string issuer, std::string trustDomain,
                                     Jwk jwk)
    : _kid(std::move(kid)),
      _issuer(std::move(issuer)),
      _trustDomain(std::move(trustDomain)),
      _jwk(std::move(jwk)) {}

TrustedCatalogKey TrustedCatalogKey::p256(std::string kid, std::string issuer,
                                          std::string trustDomain, std::string x, std::string y) {
  // The kid is copied here because the return below still moves from it; the JWK and the key so
  // carry the same kid.
  Jwk jwk{{"kty", "EC"}, {"crv", "P-256"}, {"kid", kid}, {"x", std::move(x)}, {"y", std::move(y)}};
  return TrustedCatalogKey(std::move(kid), std::move(issuer), std::move(trustDomain),
                           std::move(jwk));
}

}  // namespace qox::core
