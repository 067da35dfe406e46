#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_refused.h"
#include "core/catalog/trusted_catalog_key.h"
#include "tools/qox-sign/p256_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::core {

// Readable refusal reasons in test failure messages.
inline void PrintTo(CatalogRefusal reason, std::ostream* out) { *out << toString(reason); }

}  // namespace qox::core

namespace qox::core::testing {

inline constexpr const char* kTestIssuer = "qox";
inline constexpr const char* kTestTrustDomain = "catalog.qox.test";

// A catalog signing key made at run time, with the trust entry that names it.
struct TestCatalogKey {
  explicit TestCatalogKey(std::string kid, std::string issuer = kTestIssuer,
                          std::string trustDomain = kTestTrustDomain);

  TrustedCatalogKey trusted() const;
  // A statement under the standard header {"alg":"ES256","kid":kid,"typ":typ}.
  std::string sign(std::string_view payload, std::string_view typ = tools::kCatalogType) const;
  // A statement under exactly this protected-header text.
  std::string signWithHeader(std::string_view header, std::string_view payload) const;

  std::string kid;
  std::string issuer;
  std::string trustDomain;
  tools::P256KeyPair pair;
};

// A small catalog document of the right shape.
nlohmann::ordered_json sampleCatalog();

// The claims payload of a signed catalog around `catalog`, for the default test identity.
nlohmann::ordered_json sampleClaims(nlohmann::ordered_json catalog = sampleCatalog());

}  // namespace qox::core::testing
