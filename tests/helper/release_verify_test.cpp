#include <gtest/gtest.h>

#include <string>

#include "common/base64url.h"
#include "common/bytes.h"
#include "helper/release_verify.h"
#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::helper {
namespace {

using Json = nlohmann::ordered_json;

const std::string sha = std::string(64, 'a');

std::string entryJson(std::int64_t build, std::int64_t size = 10, const std::string& digest = sha) {
  return R"({"version":"1.3.26","build":)" + std::to_string(build) + R"(,"size":)" +
         std::to_string(size) + R"(,"sha256":")" + digest + "\"}";
}

std::string payloadWith(const std::string& entry) {
  return R"({"schema":1,"minBuild":2000,"platforms":{"linux-x64":{},"windows-x64":)" + entry + "}}";
}

std::string b64(std::string_view text) { return common::base64UrlEncode(common::asBytes(text)); }

class ReleaseVerifyTest : public ::testing::Test {
 protected:
  ReleaseVerifyTest() : key(tools::Ed25519KeyPair::generate()) {
    keys.emplace("test-key", key.publicKey());
  }

  // The document as the app sends it: kid, base64url payload, its signature.
  std::string document(const std::string& payload, const std::string& kid = "test-key") const {
    return tools::signReleaseDocument(payload, kid, key).dump();
  }

  std::string signature(const std::string& payload) const {
    const auto sig = key.sign(common::asBytes(payload));
    return common::base64UrlEncode(sig);
  }

  UpdateError verify(const std::string& envelope, std::int64_t current = 2072) const {
    platformRelease entry;
    return verifyRelease(envelope, keys, current, entry);
  }

  tools::Ed25519KeyPair key;
  UpdateKeys keys;
};

TEST_F(ReleaseVerifyTest, AcceptsASignedNewerRelease) {
  const std::string payload = payloadWith(entryJson(2073, 4242));
  platformRelease entry;
  ASSERT_EQ(verifyRelease(document(payload), keys, 2072, entry), std::nullopt);
  EXPECT_EQ(entry.Version, "1.3.26");
  EXPECT_EQ(entry.Build, 2073);
  EXPECT_EQ(entry.Size, 4242);
  EXPECT_EQ(entry.SHA256, sha);

  // Member names in any letter case, the last of repeated members, unknown members ignored,
  // padding after the payload.
  const Json lenient = {{"KID", "other"},
                        {"Kid", "test-key"},
                        {"PayLoad", b64(payload) + "=="},
                        {"SIG", signature(payload)},
                        {"extra", {1, 2}}};
  EXPECT_EQ(verify(lenient.dump()), std::nullopt);
  const std::string loose =
      R"({"Schema":1,"PLATFORMS":{"windows-x64":{"VERSION":null,"Build":1,"build":2073,)"
      R"("SIZE":5,"Sha256":")" +
      sha + R"("}}})";
  ASSERT_EQ(verifyRelease(document(loose), keys, 2072, entry), std::nullopt);
  EXPECT_EQ(entry.Version, "");
  EXPECT_EQ(entry.Build, 2073);
}

TEST_F(ReleaseVerifyTest, RefusesInTheOrderOfItsChecks) {
  const std::string good = payloadWith(entryJson(2073));
  const std::string goodSig = signature(good);
  const auto envelope = [&](const std::string& kid, const std::string& payload,
                            const std::string& sig) {
    return Json{{"kid", kid}, {"payload", payload}, {"sig", sig}}.dump();
  };
  const auto sigOfSize = [](std::size_t n) { return common::base64UrlEncode(common::Bytes(n, 7)); };
  const std::string malformed = "update refused: malformed release document";
  const std::string badSig = "update refused: bad release signature";
  const std::string unsupported = "update refused: unsupported release payload";
  const std::string malformedEntry = "update refused: malformed windows-x64 entry";
  const auto other = tools::Ed25519KeyPair::generate();
  struct Case {
    std::string name;
    std::string envelope;
    std::string refusal;
    std::int64_t current = 2072;
  };
  const Case cases[] = {
      {"own build 0", document(good),
       "update refused: this helper was built without a build number", 0},
      {"not json", "{\"kid\":", malformed},
      {"a list", "[]", malformed},
      {"payload a number", R"({"kid":"test-key","payload":1,"sig":"AA"})", malformed},
      {"payload empty", envelope("test-key", "", goodSig), malformed},
      {"sig missing", Json{{"kid", "test-key"}, {"payload", b64(good)}}.dump(), malformed},
      {"null", "null", malformed},
      {"unknown kid", document(good, "guf-other"),
       "update refused: unknown signing key \"guf-other\""},
      {"kid in another case", document(good, "TEST-KEY"),
       "update refused: unknown signing key \"TEST-KEY\""},
      {"kid with a line feed", document(good, "a\"\n"),
       "update refused: unknown signing key \"a\\\"\\n\""},
      {"payload not base64url", envelope("test-key", "e30+", goodSig),
       "update refused: malformed release payload"},
      {"sig not base64url", envelope("test-key", b64(good), "AA/A"), badSig},
      {"sig of 63 bytes", envelope("test-key", b64(good), sigOfSize(63)), badSig},
      {"sig of 65 bytes", envelope("test-key", b64(good), sigOfSize(65)), badSig},
      {"sig of another payload", envelope("test-key", b64(good), signature(good + " ")), badSig},
      {"sig of another key", tools::signReleaseDocument(good, "test-key", other).dump(), badSig},
      {"payload not json", document("{\"schema\":1"), unsupported},
      {"schema 2", document(R"({"schema":2,"platforms":{}})"), unsupported},
      {"schema missing", document(R"({"platforms":{}})"), unsupported},
      {"schema a string", document(R"({"schema":"1"})"), unsupported},
      {"schema a fraction", document(R"({"schema":1.0})"), unsupported},
      {"platforms a list", document(R"({"schema":1,"platforms":[]})"), unsupported},
      {"no windows entry", document(R"({"schema":1,"platforms":{"linux-x64":{"build":3000}}})"),
       "update refused: no windows-x64 build in the release"},
      {"platform name in another case",
       document(R"({"schema":1,"platforms":{"Windows-x64":)" + entryJson(2073) + "}}"),
       "update refused: no windows-x64 build in the release"},
      {"entry a list", document(payloadWith("[]")), malformedEntry},
      {"size 0", document(payloadWith(entryJson(2073, 0))), malformedEntry},
      {"size negative", document(payloadWith(entryJson(2073, -1))), malformedEntry},
      {"sha256 upper case", document(payloadWith(entryJson(2073, 10, std::string(64, 'A')))),
       malformedEntry},
      {"sha256 short", document(payloadWith(entryJson(2073, 10, std::string(63, 'a')))),
       malformedEntry},
      {"build a string",
       document(payloadWith(R"({"build":"2073","size":1,"sha256":")" + sha + "\"}")),
       malformedEntry},
      {"build beyond 64 bits",
       document(payloadWith(R"({"build":9223372036854775808,"size":1,"sha256":")" + sha + "\"}")),
       malformedEntry},
      {"own build", document(payloadWith(entryJson(2072))),
       "update refused: build 2072 is not newer than 2072"},
      {"older build", document(payloadWith(entryJson(17))),
       "update refused: build 17 is not newer than 2072"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify(c.envelope, c.current), c.refusal);
  }
}

TEST(ReleaseKeyTest, TheBuiltInKeyIsOneEd25519KeyUnderItsId) {
  UpdateKeys keys;
  ASSERT_TRUE(embeddedUpdateKeys(keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first, "guf-ywwnzs-6378-91");
  EXPECT_EQ(updateKeys(), keys);
}

TEST(ReleaseKeyTest, OnlyAKeyTextOfExactly32BytesMakesTheTable) {
  const std::string good = "G6ROKVZqYxEAvgQocZyPlYHfPSIurSDj6755XDQLCxU";
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {good, true},
      {good + "=", true},
      {good.substr(0, 42), false},
      {good + "A", false},
      {good.substr(0, 40) + "+/A", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UpdateKeys keys{{"stale", {}}};
    EXPECT_EQ(updateKeysFrom(c.text, keys), c.valid);
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->first, c.valid ? "guf-ywwnzs-6378-91" : "stale");
  }
}

TEST(DecodeBase64UrlTest, StripsTrailingPaddingThenDecodesUnpadded) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zg=", "f"},
      {"Zg==", "f"},
      {"Zm9v", "foo"},
      {"Zm9v====", "foo"},
      {"-_8", "\xfb\xff"},
      {"Z", std::nullopt},
      {"Zg=a", std::nullopt},
      {"+/8", std::nullopt},
      {" Zg", std::nullopt},
      {"Zm9v\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decodeBase64URL(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(common::toString(*decoded), *c.bytes);
    }
  }
}

TEST(ParseBuildTest, GivesTheDecimalNumberOrZero) {
  struct Case {
    std::string text;
    std::int64_t build;
  };
  const Case cases[] = {
      {"2072", 2072},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"-5", 0},
      {"", 0},
      {"+", 0},
      {"12a", 0},
      {" 12", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseBuild(c.text), c.build) << c.text;
  }
}

}  // namespace
}  // namespace qox::helper
