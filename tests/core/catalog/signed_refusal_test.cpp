/*
 * Checks that a signed refusal gives back its issue time when its signature, purpose, issuer,
 * trust domain, access key hash and clock window all fit, and gives none otherwise. The fixture
 * builds one good payload; a test alters one property, signs the result and passes it to the
 * reader with a store that trusts the signing key. Because signing comes after the change, such a
 * text carries a genuine signature over wrong content, and the content check has to refuse it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/sha256.h"
#include "core/catalog/signed_refusal.h"
#include "core/runtime/time_format.h"
#include "tests/core/catalog/test_catalog_key.h"

namespace qox::core {
namespace {

using testing::TestCatalogKey;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr std::int64_t kIssued = 1797000000000;
constexpr std::int64_t kExpires = 1797000600000;  // ten minutes later
constexpr std::int64_t kHour = 3600000;
const std::string kRefusedSubId = "Kx7-access-key";

class SignedRefusalTest : public ::testing::Test {
 protected:
  // Only the purpose varies between callers. The access key goes in as its SHA-256 hex, so a test
  // passes kRefusedSubId itself to the reader for the hashes to agree.
  Json refusal(const char* purpose) const {
    return {{"issuer", testing::kTestIssuer},
            {"trustDomain", testing::kTestTrustDomain},
            {"purpose", purpose},
            {"subIdHash", common::sha256Hex(kRefusedSubId)},
            {"issuedAt", kIssued},
            {"expiresAt", kExpires}};
  }
  std::string sign(const Json& payload) const {
    return key.sign(payload.dump(), tools::kRefusalType);
  }

  // Declared before the store, since members are built in declaration order and the store takes
  // its trusted entry from this key.
  TestCatalogKey key{"qox-catalog-test"};
  CatalogTrustStore store{{key.trusted()}};
};

TEST_F(SignedRefusalTest, GivesTheIssueTimeOfAMatchingRefusal) {
  const WallTime now = fromEpochMillis(kIssued + 1000);
  EXPECT_EQ(
      signedInactiveRefusalAt(sign(refusal("subscription-inactive")), store, kRefusedSubId, now),
      fromEpochMillis(kIssued));
  EXPECT_EQ(signedNotFoundAt(sign(refusal("subscription-not-found")), store, kRefusedSubId, now),
            fromEpochMillis(kIssued));
}

TEST_F(SignedRefusalTest, TheClockWindowHasAnHourOfSlackOnEachSideInclusive) {
  const std::string compact = sign(refusal("subscription-inactive"));
  struct Case {
    std::int64_t nowMillis;
    bool accepted;
  };
  // The accepted span runs from 1796996400000 to 1797004200000, an hour before kIssued to an hour
  // after kExpires. Each end is paired with the millisecond just outside it, so a strict
  // comparison in place of an inclusive one fails here.
  const Case cases[] = {
      {kIssued - kHour, true},
      {kIssued - kHour - 1, false},
      {kExpires + kHour, true},
      {kExpires + kHour + 1, false},
  };
  for (const auto& c : cases) {
    const auto got =
        signedInactiveRefusalAt(compact, store, kRefusedSubId, fromEpochMillis(c.nowMillis));
    EXPECT_EQ(got.has_value(), c.accepted) << "now " << c.nowMillis;
  }
}

TEST_F(SignedRefusalTest, AnyOtherStatementGivesNone) {
  // Inside the window even for the cases that move expiresAt back to kIssued or one millisecond
  // before it, because of the hour of slack; only the order of the two times can refuse those.
  const WallTime now = fromEpochMillis(kIssued);
  const auto changed = [&](std::function<void(Json&)> change) {
    Json payload = refusal("subscription-inactive");
    change(payload);
    return sign(payload);
  };
  struct Case {
    const char* name;
    std::string compact;
  };
  std::string overLong = sign(refusal("subscription-inactive"));
  // Pads to 2049 characters, one past the limit. The subtraction is unsigned, so the signed text
  // must not already be longer than that.
  overLong += std::string(2048 - overLong.size() + 1, 'A');
  const Case cases[] = {
      {"issuedAt equal to expiresAt", changed([](Json& p) { p["expiresAt"] = kIssued; })},
      {"issuedAt after expiresAt", changed([](Json& p) { p["expiresAt"] = kIssued - 1; })},
      {"a not-found refusal", sign(refusal("subscription-not-found"))},
      {"another access key", changed([](Json& p) { p["subIdHash"] = common::sha256Hex("other"); })},
      {"the hash in upper case", changed([](Json& p) {
         std::string hash = common::sha256Hex(kRefusedSubId);
         for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["subIdHash"] = hash;
       })},
      {"another issuer", changed([](Json& p) { p["issuer"] = "qox-staging"; })},
      {"another trust domain", changed([](Json& p) { p["trustDomain"] = "other.qox.test"; })},
      {"issuedAt as a string", changed([](Json& p) { p["issuedAt"] = std::to_string(kIssued); })},
      {"no expiresAt", changed([](Json& p) { p.erase("expiresAt"); })},
      {"a fraction anywhere", changed([](Json& p) { p["weight"] = 0.5; })},
      {"a catalog statement",
       key.sign(refusal("subscription-inactive").dump(), tools::kCatalogType)},
      {"over 2048 characters", overLong},
      {"a payload over 1024 bytes", changed([](Json& p) { p["pad"] = std::string(1024, 'x'); })},
      {"an unknown signer",
       TestCatalogKey("other").sign(refusal("subscription-inactive").dump(), tools::kRefusalType)},
      {"not a JWS at all", "403 Forbidden"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(signedInactiveRefusalAt(c.compact, store, kRefusedSubId, now)) << c.name;
  }
  // and the reverse purpose
  EXPECT_FALSE(signedNotFoundAt(sign(refusal("subscription-inactive")), store, kRefusedSubId, now));
}

}  // namespace
}  // namespace qox::core
