// The signed release document: its signature with the key table, the payload's rules and the
// address rule, one table of documents.
#include "core/update/release_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/update/release_signer.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using qox::testing::ReleaseSigner;

// Long enough to be a valid digest: 64 lower-case hex digits. describe() shows its first four, so
// this digest appears as "aaaa" in the expected lines.
const std::string kSha = std::string(64, 'a');

// The result in one line: "none", or the minimum build and each entry.
std::string describe(const std::optional<ReleaseInfo>& info) {
  // An empty platforms map gives just the minimum, such as "min 2073", which keeps an accepted
  // document without entries apart from a refused one, "none".
  if (!info) return "none";
  std::string text = "min " + std::to_string(info->minBuild);
  for (const auto& [name, release] : info->platforms) {
    // Only four characters of the digest are compared, so a difference further along would not
    // show in any expected line.
    text += " | " + name + " " + release.version + " b" + std::to_string(release.build) + " s" +
            std::to_string(release.size) + " " + release.sha256.substr(0, 4);
    for (const QUrl& url : release.urls) text += " " + url.toString().toStdString();
  }
  return text;
}

// A complete, valid entry in which each case spoils or adds one thing. An override with a known
// key replaces that value; one with a new key, such as "notes", is added at the end.
Json entry(Json overrides = Json::object()) {
  Json e = {{"version", "1.3.26"},
            {"build", 2080},
            {"size", 9},
            {"sha256", kSha},
            {"urls", {"https://dl.example/QOX-setup.exe"}}};
  for (const auto& [key, value] : overrides.items()) e[key] = value;
  return e;
}

// Changes one member of an entry's text form, for values JSON writers never produce.
std::string payloadText(const std::string& windowsEntry, const std::string& rest = "") {
  // The entry goes in as raw text and is not parsed here, so a repeated member reaches the code
  // under test; a Json value would keep just one of the two. The closing braces end platforms and
  // then the payload, so rest must continue the platforms object.
  return R"({"schema":1,"minBuild":2073,"platforms":{"windows-x64":)" + windowsEntry + rest + "}}";
}

// Gives the bare base64url form; text without trailing '=' comes back unchanged.
std::string unpadded(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Fills up to a multiple of four: 86 characters, the length of a 64-byte signature, get two '='
// and become 88. Text that already has such a length is left alone, so applying this twice does no
// harm.
std::string padded(const std::string& text) {
  std::string out = text;
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(UpdateKeysTest, OnlyA32ByteKeyMakesATable) {
  const ReleaseSigner signer;
  const UpdateKeys keys = updateKeysFrom(signer.keyText());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first, "guf-ywwnzs-6378-91");
  // 43 characters of 6 bits carry 258 bits, which is 32 bytes and two spare bits. Dropping one
  // character leaves 252 bits, enough for only 31 whole bytes, and the table must then come out
  // empty instead of holding a short key.
  EXPECT_EQ(signer.keyText().size(), 43u);
  EXPECT_TRUE(updateKeysFrom(signer.keyText().substr(0, 42)).empty()) << "31 bytes";
  EXPECT_TRUE(updateKeysFrom(signer.keyText() + "AA").empty()) << "33 bytes";
  EXPECT_TRUE(updateKeysFrom("not base64url!").empty());
  EXPECT_TRUE(updateKeysFrom("").empty());
  EXPECT_EQ(updateKeys().size(), 1u) << "the build's placeholder key is a valid key";
}

TEST(ReleaseDocumentTest, DocumentsAndWhatTheyGive) {
  const ReleaseSigner signer;
  // Signs the same payload as the first signer, but the table below is built from the first signer
  // alone, so a matching key id must not be enough.
  const ReleaseSigner stranger;
  const UpdateKeys keys = signer.keys();
  const Json good = ReleaseSigner::payload(2073, entry());
  const Json signedGood = signer.sign(good);
  const std::string goodResult =
      "min 2073 | windows-x64 1.3.26 b2080 s9 aaaa https://dl.example/QOX-setup.exe";
  // Changes the outer document after signing. A new payload therefore no longer fits the
  // signature, while an unrelated member such as "note" leaves the signed bytes as they were.
  const auto withMember = [&](const char* key, const Json& value) {
    Json document = signedGood;
    document[key] = value;
    return document;
  };
  // Changes the payload before signing, so the signature holds and a "none" can only come from the
  // payload's own rules.
  const auto withPlatforms = [&](Json platforms) {
    Json payload = good;
    payload["platforms"] = std::move(platforms);
    return signer.sign(payload);
  };

  struct Case {
    const char* name;
    Json document;
    std::string expected;
  };
  // The rows go from the outer document through the signature to the payload and its entries. A
  // malformed entry refuses the whole document, even under a platform name like "other", whereas a
  // well-formed entry with no usable https address is merely left out and the rest stands.
  const std::vector<Case> cases = {
      {"the good document", signedGood, goodResult},
      {"absent", Json(nullptr), "none"},
      {"not an object", Json::array({signedGood}), "none"},
      {"a text", Json("document"), "none"},
      {"no sig",
       [&] {
         // The lambda works on a copy, because signedGood is shared by the other rows.
         Json d = signedGood;
         d.erase("sig");
         return d;
       }(),
       "none"},
      {"numeric kid", withMember("kid", 7), "none"},
      {"payload not a text", withMember("payload", Json::object()), "none"},
      {"unknown kid", signer.sign(good, "other-key"), "none"},
      {"another key under the right id", stranger.sign(good), "none"},
      {"the right key over other bytes",
       withMember("payload", signer.sign(ReleaseSigner::payload(1, entry()))["payload"]), "none"},
      {"padded payload and sig",
       [&] {
         // Padding changes the text but not the decoded bytes, so the signature must still hold.
         Json d = signedGood;
         d["payload"] = padded(d["payload"]);
         d["sig"] = padded(d["sig"]);
         return d;
       }(),
       goodResult},
      {"unpadded payload and sig",
       [&] {
         // Padding first and stripping afterwards gives the bare form whichever form the signer
         // writes.
         Json d = signedGood;
         d["payload"] = unpadded(padded(d["payload"]));
         d["sig"] = unpadded(padded(d["sig"]));
         return d;
       }(),
       goodResult},
      {"a signature of 63 bytes", withMember("sig", common::base64UrlEncode(common::Bytes(63, 1))),
       "none"},
      {"a sig outside the alphabet", withMember("sig", "***"), "none"},
      {"extra members are ignored", withMember("note", "hello"), goodResult},
      {"payload not UTF-8", signer.signText(std::string_view("{\"schema\":\"\xff\"}")), "none"},
      {"payload not JSON", signer.signText(std::string_view("{\"schema\":1,")), "none"},
      {"payload not an object", signer.sign(Json::array({good})), "none"},
      {"schema 2",
       [&] {
         // Signed again after the change, so the schema number is the sole reason for the refusal.
         Json p = good;
         p["schema"] = 2;
         return signer.sign(p);
       }(),
       "none"},
      {"schema 1.0 is the number 1",
       signer.signText(std::string_view(R"({"schema":1.0,"minBuild":2073,"platforms":{}})")),
       "min 2073"},
      {"minBuild as text",
       [&] {
         // The build number must be written as an integer: "2073", 2073.0 and 1e3 are all refused,
         // although schema accepts 1.0 as 1. The largest signed 64-bit value is
         // 9223372036854775807, and the row further down goes one above it to show that an
         // overflow refuses the document instead of wrapping round to a negative build.
         Json p = good;
         p["minBuild"] = "2073";
         return signer.sign(p);
       }(),
       "none"},
      {"minBuild 2073.0",
       signer.signText(std::string_view(R"({"schema":1,"minBuild":2073.0,"platforms":{}})")),
       "none"},
      {"minBuild 1e3",
       signer.signText(std::string_view(R"({"schema":1,"minBuild":1e3,"platforms":{}})")), "none"},
      {"minBuild beyond 64 bits",
       signer.sign(
           std::string_view(R"({"schema":1,"minBuild":9223372036854775808,"platforms":{}})")),
       "none"},
      {"platforms not an object", withPlatforms(Json::array()), "none"},
      {"empty platforms", withPlatforms(Json::object()), "min 2073"},
      {"upper-case sha256 in another platform",
       withPlatforms(
           {{"windows-x64", entry()}, {"macos", entry({{"sha256", std::string(64, 'A')}})}}),
       "none"},
      {"size 0", withPlatforms({{"windows-x64", entry({{"size", 0}})}}), "none"},
      {"negative size", withPlatforms({{"windows-x64", entry({{"size", -9}})}}), "none"},
      {"build as text", withPlatforms({{"other", entry({{"build", "2080"}})}}), "none"},
      {"build 2080.0",
       signer.signText(payloadText(R"({"version":"v","build":2080.0,"size":9,"sha256":")" + kSha +
                                   R"(","urls":[]})")),
       "none"},
      {"version not a text", withPlatforms({{"windows-x64", entry({{"version", 1326}})}}), "none"},
      {"sha256 of 63 digits",
       withPlatforms({{"windows-x64", entry({{"sha256", std::string(63, 'a')}})}}), "none"},
      {"urls not an array",
       withPlatforms({{"windows-x64", entry({{"urls", "https://dl.example/x"}})}}), "none"},
      {"notes a text", withPlatforms({{"other", entry({{"notes", "fixed"}})}}), "none"},
      {"notes null", withPlatforms({{"windows-x64", entry({{"notes", nullptr}})}}), goodResult},
      {"notes an object", withPlatforms({{"windows-x64", entry({{"notes", {{"en", "x"}}}})}}),
       goodResult},
      {"an entry not an object", withPlatforms({{"windows-x64", entry()}, {"other", 5}}), "none"},
      {"plain-http addresses only: the entry is skipped",
       withPlatforms({{"windows-x64", entry({{"urls", {"http://dl.example/x.exe"}}})},
                      {"macos", entry({{"build", 2081}})}}),
       "min 2073 | macos 1.3.26 b2081 s9 aaaa https://dl.example/QOX-setup.exe"},
      {"no addresses: the entry is skipped",
       withPlatforms({{"windows-x64", entry({{"urls", Json::array()}})}}), "min 2073"},
      {"a number, an https and an ftp address",
       withPlatforms(
           {{"windows-x64",
             entry({{"urls", {5, "https://a.example/x.exe", "ftp://b.example/x.exe"}}})}}),
       "min 2073 | windows-x64 1.3.26 b2080 s9 aaaa https://a.example/x.exe"},
      {"the scheme in capitals, no host, a malformed address",
       withPlatforms({{"windows-x64", entry({{"urls",
                                              {"HTTPS://a.example/x.exe", "https:///x.exe",
                                               "https://a b/x", "https://c.example/y.exe"}}})}}),
       "min 2073 | windows-x64 1.3.26 b2080 s9 aaaa https://a.example/x.exe "
       "https://c.example/y.exe"},
      {"platforms in document order",
       withPlatforms({{"zz", entry({{"build", 1}})}, {"aa", entry({{"build", 2}})}}),
       "min 2073 | zz 1.3.26 b1 s9 aaaa https://dl.example/QOX-setup.exe | aa 1.3.26 b2 s9 aaaa "
       "https://dl.example/QOX-setup.exe"},
      {"a repeated member keeps its last value",
       signer.signText(
           payloadText(R"({"version":"v","build":2070,"build":2080,"size":9,"sha256":")" + kSha +
                       R"(","urls":["https://dl.example/x.exe"]})")),
       "min 2073 | windows-x64 v b2080 s9 aaaa https://dl.example/x.exe"},
  };
  for (const auto& c : cases) {
    // All rows share this one line, so the name is what tells which document failed.
    EXPECT_EQ(describe(verifyReleaseDocument(c.document, keys)), c.expected) << c.name;
  }
  // With no keys there is nothing to check the signature against, so even the good document is
  // refused.
  EXPECT_EQ(describe(verifyReleaseDocument(signedGood, {})), "none") << "an empty key table";
}

}  // namespace
}  // namespace qox::core
