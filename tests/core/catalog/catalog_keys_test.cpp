#include <gtest/gtest.h>

#include "core/catalog/catalog_keys.h"
#include "core/catalog/signed_statement.h"
#include "tests/core/catalog/test_catalog_key.h"

namespace qox::core {
namespace {

TEST(CatalogKeysTest, TrustsTheCatalogKeyAndTheSpareForIssuerQox) {
  const CatalogTrustStore& keys = catalogKeys();
  EXPECT_EQ(keys.size(), 2u);
  for (const char* kid : {"qox-catalog-2026-09", "qox-catalog-2026-11-spare"}) {
    const TrustedCatalogKey* key = keys.find(kid);
    ASSERT_NE(key, nullptr) << kid;
    EXPECT_EQ(key->issuer(), "qox");
    EXPECT_EQ(key->trustDomain(), keys.find("qox-catalog-2026-09")->trustDomain());
    EXPECT_EQ(key->jwk().at("kid"), kid);
  }
}

TEST(CatalogKeysTest, EveryBuiltInKeyPassesThePointChecksAndLoads) {
  // A statement under a built-in kid but signed by a key made here gets as far as the
  // signature check, so the built-in point is a usable P-256 key.
  for (const char* kid : {"qox-catalog-2026-09", "qox-catalog-2026-11-spare"}) {
    const testing::TestCatalogKey stranger(kid);
    try {
      verifySignedStatement(stranger.sign(R"({"a":1})"), catalogKeys(), catalogLimits);
      FAIL() << kid << ": a stranger's signature verified";
    } catch (const CatalogRefused& e) {
      EXPECT_EQ(e.text(), "signature: signature does not verify") << kid;
    }
  }
}

}  // namespace
}  // namespace qox::core
