#pragma once

#include <functional>
#include <map>
#include <string>

namespace qox::core {

// One trusted catalog signing key: the kid a JWS header names, the issuer and trust domain
// the key may sign for, and the public key as a JWK ("kty", "crv", "kid", "x", "y").
class TrustedCatalogKey {
 public:
  using Jwk = std::map<std::string, std::string, std::less<>>;

  TrustedCatalogKey(std::string kid, std::string issuer, std::string trustDomain, Jwk jwk);

  // A P-256 key from its affine coordinates, each unpadded base64url of 32 bytes.
  static TrustedCatalogKey p256(std::string kid, std::string issuer, std::string trustDomain,
                                std::string x, std::string y);

  const std::string& kid() const noexcept { return _kid; }
  const std::string& issuer() const noexcept { return _issuer; }
  const std::string& trustDomain() const noexcept { return _trustDomain; }
  const Jwk& jwk() const noexcept { return _jwk; }

  bool operator==(const TrustedCatalogKey&) const = default;

 private:
  std::string _kid;
  std::string _issuer;
  std::string _trustDomain;
  Jwk _jwk;
};

}  // namespace qox::core
