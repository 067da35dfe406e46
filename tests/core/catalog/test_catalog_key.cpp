/*
 * Supplies the signing side of the catalog tests: a P-256 key pair, the trust entry for its public
 * half, and statements signed with its private half. The entry from trusted() and the statements
 * from sign() use the same kid and pair, so a trust store holding the entry can check the
 * statements. The sample functions give a valid catalog and the claims around it, which a test may
 * alter before dumping and signing them.
 */
#include "tests/core/catalog/test_catalog_key.h"

#include <utility>

#include "common/base64url.h"

namespace qox::core::testing {

// Two objects built with the same kid still hold different pairs, so neither verifies the other's
// signatures.
TestCatalogKey::TestCatalogKey(std::string kid, std::string issuer, std::string trustDomain)
    : kid(std::move(kid)),
      issuer(std::move(issuer)),
      trustDomain(std::move(trustDomain)),
      pair(tools::P256KeyPair::generate()) {}

TrustedCatalogKey TestCatalogKey::trusted() const {
  // The public coordinates go in as base64url text, the form a JWK carries them in.
  return TrustedCatalogKey::p256(kid, issuer, trustDomain, common::base64UrlEncode(pair.x()),
                                 common::base64UrlEncode(pair.y()));
}

std::string TestCatalogKey::sign(std::string_view payload, std::string_view typ) const {
  return tools::signStatement(payload, typ, kid, pair);
}

std::string TestCatalogKey::signWithHeader(std::string_view header,
                                           std::string_view payload) const {
  // The kid member is not used here: the signature covers whatever header text the caller passes,
  // even one that names another key.
  return tools::signCompactJws(header, payload, pair);
}

nlohmann::ordered_json sampleCatalog() {
  return nlohmann::ordered_json::parse(R"({
    "schema": 3,
    "subscription": {"name": "Personal", "status": "active", "up": 1024, "down": 4096,
                     "total": 107374182400, "expiresAt": 1798761600000, "resetAt": 0},
    "locations": [
      {"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL",
       "outboundTags": ["nl-ams-1", "nl-ams-2"], "city": "Amsterdam"},
      {"id": "de-fra", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-fra-1"]}
    ],
    "profile": {"singboxVersion": "1.13.2",
                "singbox": {"outbounds": [{"type": "selector", "tag": "qox",
                                           "outbounds": ["auto", "nl-ams-1"]}]}},
    "links": [],
    "speedTest": {"url": "https://speed.qox.test/file", "maxBytes": 10485760},
    "app": {"minVersion": "1.3.0", "updateUrl": "https://qox.test/download",
            "release": {"kid": "k", "payload": "e30", "sig": "AA"}},
    "signedRefusals": true,
    "signedNotFound": true,
    "sources": ["https://mirror-a.qox.test/app/", "https://mirror-b.qox.test:8443/v2/app/"]
  })");
}

nlohmann::ordered_json sampleClaims(nlohmann::ordered_json catalog) {
  // A list of pairs that each start with a string becomes a JSON object. The times are epoch
  // milliseconds one day apart: 1797086400000 - 1797000000000 = 86400000.
  return {{"issuer", kTestIssuer},      {"trustDomain", kTestTrustDomain},
          {"catalogId", "qox-main"},    {"securityEpoch", 2},
          {"catalogSequence", 41},      {"issuedAt", 1797000000000},
          {"expiresAt", 1797086400000}, {"catalog", std::move(catalog)}};
}

}  // namespace qox::core::testing
