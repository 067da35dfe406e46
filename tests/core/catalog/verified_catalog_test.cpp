/*
 * Follows a catalog from signed text to claims and on to an app manifest. The claims tests pass
 * JSON payloads straight to CatalogClaims::fromPayload and fix which field is refused first and in
 * which words. The envelope tests sign such payloads with keys made at run time and hand the text
 * to verifyCatalogEnvelope together with a trust store. Refusal cases go through refusalOf, which
 * gives the refusal as a value with a reason and a message; the reason is empty when the input was
 * accepted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/catalog/app_manifest.h"
#include "core/catalog/catalog_claims.h"
#include "core/catalog/verified_catalog.h"
#include "core/runtime/time_format.h"
#include "tests/core/catalog/refusal_outcome.h"
#include "tests/core/catalog/test_catalog_key.h"

namespace qox::core {
namespace {

using testing::sampleCatalog;
using testing::sampleClaims;
using testing::TestCatalogKey;
using Json = nlohmann::ordered_json;

using testing::RefusalOutcome;

TEST(CatalogClaimsTest, ReadsTheClaimsAndKeepsTheCatalog) {
  Json payload = sampleClaims();
  // A field the claims do not know must be passed over, not refused.
  payload["unrelated"] = "ignored";
  const auto claims = CatalogClaims::fromPayload(payload);
  EXPECT_EQ(claims.issuer(), "qox");
  EXPECT_EQ(claims.trustDomain(), testing::kTestTrustDomain);
  EXPECT_EQ(claims.version(), (CatalogVersion{"qox-main", 2, 41}));
  EXPECT_EQ(toIsoUtc(claims.issuedAt()), "2026-12-11T14:40:00.000Z");
  // Must be an ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(claims.expiresAt());
  EXPECT_EQ(toEpochMillis(*claims.expiresAt()), 1797086400000);
  EXPECT_EQ(claims.catalog(), sampleCatalog());
  // The moving form gives the same claims.
  EXPECT_EQ(CatalogClaims::fromPayload(sampleClaims()).catalog(), sampleCatalog());
}

TEST(CatalogClaimsTest, RefusesClaimsInTheirReadingOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::optional<std::string> message;  // none: accepted
  };
  const auto set = [](const char* key, Json value) {
    // The returned lambda outlives this call, so it captures by value. Copying the bare key
    // pointer is enough because the callers pass string literals.
    return [key, value](Json& p) { p[key] = value; };
  };
  const auto drop = [](const char* key) { return [key](Json& p) { p.erase(key); }; };
  const auto counter = [](const char* key) {
    return "the payload field " + std::string(key) + " is missing or not a counter";
  };
  const auto empty = [](const char* key) {
    return "the payload field " + std::string(key) + " is missing or empty";
  };
  const auto unrepresentable = [](const char* key) {
    return "the payload field " + std::string(key) + " is not a time this client can represent";
  };
  // The cases with two faults fix the reading order: the message names the field that is checked
  // first. The time cases fix both bounds: 8640000000000000 is accepted and one more is refused as
  // unrepresentable, while -1 already fails as a counter. A securityEpoch of 0 is a valid counter.
  const Case cases[] = {
      {"catalog a list, before any other claim",
       [](Json& p) {
         // The issuer is removed as well, so a catalog message proves that the catalog is looked
         // at before the issuer.
         p["catalog"] = Json::array();
         p.erase("issuer");
       },
       "the payload carries no catalog document"},
      {"no catalog", drop("catalog"), "the payload carries no catalog document"},
      {"catalog null", set("catalog", nullptr), "the payload carries no catalog document"},
      {"no issuer", drop("issuer"), empty("issuer")},
      {"issuer a number", set("issuer", 7), empty("issuer")},
      {"no trustDomain", drop("trustDomain"), empty("trustDomain")},
      {"empty catalogId", set("catalogId", ""), empty("catalogId")},
      {"issuer checked before the epoch",
       [](Json& p) {
         // Both fields are wrong here; the expected issuer message shows that the issuer is read
         // before the epoch.
         p.erase("issuer");
         p["securityEpoch"] = -1;
       },
       empty("issuer")},
      {"securityEpoch 0", set("securityEpoch", 0), std::nullopt},
      {"securityEpoch -1", set("securityEpoch", -1), counter("securityEpoch")},
      {"securityEpoch a fraction", set("securityEpoch", 1.5), counter("securityEpoch")},
      {"securityEpoch a boolean", set("securityEpoch", true), counter("securityEpoch")},
      {"no catalogSequence", drop("catalogSequence"), counter("catalogSequence")},
      {"catalogSequence as a string", set("catalogSequence", "41"), counter("catalogSequence")},
      {"issuedAt at the largest time", set("issuedAt", 8640000000000000), std::nullopt},
      {"issuedAt past the largest time", set("issuedAt", 8640000000000001),
       unrepresentable("issuedAt")},
      {"issuedAt -1", set("issuedAt", -1), counter("issuedAt")},
      {"no issuedAt", drop("issuedAt"), counter("issuedAt")},
      {"expiresAt as a string zero", set("expiresAt", "0"), counter("expiresAt")},
      {"expiresAt negative", set("expiresAt", -1), counter("expiresAt")},
      {"expiresAt past the largest time", set("expiresAt", 8640000000000001),
       unrepresentable("expiresAt")},
  };
  for (const auto& c : cases) {
    // A fresh payload for each case keeps one change from leaking into the next.
    Json payload = sampleClaims();
    c.change(payload);
    const RefusalOutcome got = testing::refusalOf([&] { CatalogClaims::fromPayload(payload); });
    if (c.message) {
      // The refused cases here share one reason, so the message is what tells the fields apart.
      EXPECT_EQ(got.reason, CatalogRefusal::payloadJson) << c.name;
      EXPECT_EQ(got.message, *c.message) << c.name;
    } else {
      EXPECT_FALSE(got.reason) << c.name << ": " << got.message;
    }
  }
}

TEST(CatalogClaimsTest, AnAbsentNullOrZeroExpiryMeansNone) {
  // The number 0 means no expiry, unlike the string "0", which the table above expects to be
  // refused.
  const std::function<void(Json&)> forms[] = {
      [](Json& p) { p.erase("expiresAt"); },
      [](Json& p) { p["expiresAt"] = nullptr; },
      [](Json& p) { p["expiresAt"] = 0; },
  };
  for (const auto& form : forms) {
    Json payload = sampleClaims();
    form(payload);
    // The check is finished before the message is built, and the message is built only on failure.
    // This matters for the erased key, because the non-const operator[] would add it back as null.
    EXPECT_FALSE(CatalogClaims::fromPayload(payload).expiresAt()) << payload["expiresAt"];
  }
}

// Members are initialized in declaration order, so both keys must stay above the store that takes
// their trust entries. Each test gets its own fixture object and with it new key pairs.
class CatalogEnvelopeTest : public ::testing::Test {
 protected:
  TestCatalogKey main{"qox-catalog-test"};
  TestCatalogKey spare{"qox-catalog-test-spare"};
  CatalogTrustStore store{{main.trusted(), spare.trusted()}};
};

TEST_F(CatalogEnvelopeTest, ACatalogSignedByEitherKeyBecomesAnAppManifest) {
  // Both keys carry the default issuer and trust domain, so the same claims fit either of them;
  // they differ in kid and pair.
  for (const TestCatalogKey* key : {&main, &spare}) {
    const auto verified = verifyCatalogEnvelope(key->sign(sampleClaims().dump()), store);
    EXPECT_EQ(verified.claims().version(), (CatalogVersion{"qox-main", 2, 41}));
    const auto manifest = AppManifest::fromJson(verified.claims().catalog(), true);
    // Stops the test before the indexing below if the list is shorter than expected.
    ASSERT_EQ(manifest.locations().size(), 2u);
    EXPECT_EQ(manifest.locations()[0].outboundTags,
              (std::vector<std::string>{"nl-ams-1", "nl-ams-2"}));
    EXPECT_EQ(manifest.profile().singboxVersion(), "1.13.2");
    EXPECT_EQ(manifest.sources().size(), 2u);
    EXPECT_TRUE(manifest.signedRefusals());
  }
}

TEST_F(CatalogEnvelopeTest, TheClaimsMustBeTheSigningKeysIdentity) {
  const TestCatalogKey otherDomain("qox-catalog-other", "qox", "other.qox.test");
  // Both keys are trusted here, so a statement by otherDomain gets past the signature check and is
  // refused for its identity, not as coming from an unknown key.
  const CatalogTrustStore wide{{main.trusted(), otherDomain.trusted()}};
  struct Case {
    const char* name;
    std::string compact;
    std::optional<CatalogRefusal> reason;
    std::string message;
  };
  // Changes the claim before signing, so the signature over the changed payload is valid and the
  // mismatch with the key's identity is the one thing left to refuse.
  const auto signedClaims = [&](const char* key, Json value) {
    Json payload = sampleClaims();
    payload[key] = std::move(value);
    return main.sign(payload.dump());
  };
  Json noDomain = sampleClaims();
  // A missing claim is reported as payloadJson, so the claims are read before they are compared
  // with the key's identity.
  noDomain.erase("trustDomain");
  const char* kIdentity = "the signing key may not speak for that issuer or trust domain";
  // The "QOX" case shows that the issuer is compared with regard to letter case. The last case has
  // valid claims and a valid signature, but its typ is the refusal type, so the header is what
  // refuses it.
  const Case cases[] = {
      {"matching identity", main.sign(sampleClaims().dump()), std::nullopt, ""},
      {"another trust domain", signedClaims("trustDomain", "other.qox.test"),
       CatalogRefusal::identity, kIdentity},
      {"another issuer", signedClaims("issuer", "qox-staging"), CatalogRefusal::identity,
       kIdentity},
      {"issuer in another case", signedClaims("issuer", "QOX"), CatalogRefusal::identity,
       kIdentity},
      {"a key of another domain signing this domain", otherDomain.sign(sampleClaims().dump()),
       CatalogRefusal::identity, kIdentity},
      {"no trustDomain is a claim error, not an identity one", main.sign(noDomain.dump()),
       CatalogRefusal::payloadJson, "the payload field trustDomain is missing or empty"},
      {"a refusal statement", main.sign(sampleClaims().dump(), tools::kRefusalType),
       CatalogRefusal::header, "typ is not the pinned type"},
  };
  for (const auto& c : cases) {
    const RefusalOutcome got = testing::refusalOf([&] { verifyCatalogEnvelope(c.compact, wide); });
    // For the matching identity both sides are an empty optional, so this check covers acceptance
    // too.
    EXPECT_EQ(got.reason, c.reason) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST_F(CatalogEnvelopeTest, TheTextFormIsWhatTheManifestClientEmbeds) {
  try {
    // This key has the same kid as main but a newly generated pair. The store therefore has an
    // entry under that kid, and the refusal comes from the signature itself.
    verifyCatalogEnvelope(TestCatalogKey("qox-catalog-test").sign(sampleClaims().dump()), store);
    // FAIL records the failure and leaves the test without throwing CatalogRefused, so the handler
    // below cannot hide it.
    FAIL() << "a foreign signature verified";
  } catch (const CatalogRefused& e) {
    // The text form is the reason, a colon and the message.
    EXPECT_EQ(e.text(), "signature: signature does not verify");
  }
}

}  // namespace
}  // namespace qox::core
