/*
 * Checks the verifier that turns a compact JWS of header, payload and signature into a parsed
 * payload and the key that signed it, or throws CatalogRefused. Tables pair a damaged text with
 * the expected reason and message, so they fix which check answers first: envelope size, segment
 * count, encoding, signature length, header, key lookup, signature, then payload. Helpers sign
 * with test keys, split a good text into segments, damage one and join them again. The last two
 * tests take the base64url decoder and the key store on their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/base64url.h"
#include "core/catalog/catalog_limits.h"
#include "core/catalog/catalog_trust_store.h"
#include "core/catalog/signed_statement.h"
#include "core/catalog/strict_encoding.h"
#include "tests/core/catalog/refusal_outcome.h"
#include "tests/core/catalog/test_catalog_key.h"

namespace qox::core {
namespace {

using testing::TestCatalogKey;
using Json = nlohmann::ordered_json;

constexpr auto kSize = CatalogRefusal::size;
constexpr auto kEncoding = CatalogRefusal::encoding;
constexpr auto kHeader = CatalogRefusal::header;
constexpr auto kCurve = CatalogRefusal::curve;
constexpr auto kSignature = CatalogRefusal::signature;
constexpr auto kPayload = CatalogRefusal::payloadJson;

using testing::RefusalOutcome;

// The verified statement is thrown away, since callers compare the refusal alone. An exception of
// another type is not caught and fails the test that made the call.
RefusalOutcome verify(const std::string& compact, const CatalogTrustStore& store,
                      const CatalogLimits& limits = catalogLimits) {
  return testing::refusalOf([&] { verifySignedStatement(compact, store, limits); });
}

std::string b64(std::string_view text) { return common::base64UrlEncode(common::asBytes(text)); }

std::string header(std::string_view typ = "qox-catalog+jws", std::string_view kid = "main") {
  return tools::statementHeader(typ, kid);
}

// A JSON object of exactly `size` bytes.
std::string objectOfSize(std::size_t size) {
  // The shell is 10 bytes, so a size of 1024 gets 1014 filler characters. A size below 10 would
  // wrap the unsigned subtraction.
  const std::string shell = R"({"pad":""})";
  return R"({"pad":")" + std::string(size - shell.size(), 'x') + "\"}";
}

struct Segments {
  std::string header, payload, signature;
  std::string join() const { return header + "." + payload + "." + signature; }
};

// Needs a text with two dots. For "ab.cd.ef" a is 2 and b is 5, so the payload is the 2 characters
// from index 3; all that follows the second dot goes to the signature.
Segments split(const std::string& compact) {
  const auto a = compact.find('.');
  const auto b = compact.find('.', a + 1);
  return {compact.substr(0, a), compact.substr(a + 1, b - a - 1), compact.substr(b + 1)};
}

// The segment with its last character's unused low bits made non-zero.
std::string withUnusedBits(std::string segment) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A length that is a multiple of 4 has no unused bits, so a further byte is added in two
  // characters: A and B stand for 0 and 1, and the low four bits of B belong to no byte.
  if (segment.size() % 4 == 0) return segment + "AB";
  // A character's index in the alphabet is its 6-bit value, and setting the lowest bit turns 16
  // (Q) into 17 (R). The last character must be in the alphabet, or the lookup gives no usable
  // index.
  segment.back() = kAlphabet[kAlphabet.find(segment.back()) | 1];
  return segment;
}

std::string withLength4nPlus1(std::string segment) {
  // Adds 1, 3 or 2 characters for a remainder of 0, 2 or 3, and none for 1. A single character
  // left over holds 6 bits, too few for a byte, so such a length cannot decode.
  return segment + std::string((5 - segment.size() % 4) % 4, 'A');
}

class SignedStatementTest : public ::testing::Test {
 protected:
  // Both keys must stay above the store: members are built in declaration order, and the store
  // reads the trusted entries of both.
  TestCatalogKey main{"main"};
  TestCatalogKey spare{"spare"};
  CatalogTrustStore store{{main.trusted(), spare.trusted()}};
  // Written without spaces because a test compares it with the parsed payload dumped again. The
  // number is the largest integer the reader accepts.
  std::string payload = R"({"catalog":{"a":[1,2,3]},"n":9007199254740991})";
};

TEST_F(SignedStatementTest, ReturnsThePayloadAndTheKeyThatSignedIt) {
  for (const TestCatalogKey* key : {&main, &spare}) {
    const auto statement = verifySignedStatement(key->sign(payload), store, catalogLimits);
    EXPECT_EQ(statement.payload.dump(), payload);
    EXPECT_EQ(statement.key, key->trusted());
  }
  const auto refusal =
      verifySignedStatement(main.sign(R"({"p":1})", tools::kRefusalType), store, refusalLimits);
  EXPECT_EQ(refusal.payload["p"], 1);
}

TEST_F(SignedStatementTest, SizeLimitsHoldAtTheirExactBoundaries) {
  struct Case {
    const char* name;
    std::string compact;
    const CatalogLimits& limits;
    std::optional<CatalogRefusal> reason;
    std::string message;
  };
  // JSON allows white space after the object, so the padding changes the byte count and leaves the
  // parsed header as it was.
  const std::string header256 = header() + std::string(256 - header().size(), ' ');
  const std::string refusalHeader256 =
      header("qox-refusal+jws") + std::string(256 - header("qox-refusal+jws").size(), ' ');
  // The size under test must be the only one exceeded. A catalog payload of 131073 bytes encodes
  // to 174764 characters, well below the envelope limit of 196608. A refusal with a 256-byte
  // header and a 1024-byte payload comes to 342 + 1366 + 86 characters and two dots, 1796 of 2048.
  const Case cases[] = {
      // a text at the envelope limit passes step 1 and is refused by the next step
      {"catalog envelope at the limit", std::string(196608, 'A'), catalogLimits, kEncoding,
       "a compact JWS has three segments"},
      {"catalog envelope one past", std::string(196609, 'A'), catalogLimits, kSize,
       "envelope past the limit"},
      {"refusal envelope at the limit", std::string(2048, 'A'), refusalLimits, kEncoding,
       "a compact JWS has three segments"},
      {"refusal envelope one past", std::string(2049, 'A'), refusalLimits, kSize,
       "envelope past the limit"},
      {"header of 256 bytes", main.signWithHeader(header256, payload), catalogLimits, {}, ""},
      {"header of 257 bytes", main.signWithHeader(header256 + " ", payload), catalogLimits, kSize,
       "header past the limit"},
      {"catalog payload at the limit", main.sign(objectOfSize(131072)), catalogLimits, {}, ""},
      {"catalog payload one past", main.sign(objectOfSize(131073)), catalogLimits, kSize,
       "payload past the limit"},
      {"refusal payload at the limit",
       main.signWithHeader(refusalHeader256, objectOfSize(1024)),
       refusalLimits,
       {},
       ""},
      {"refusal payload one past", main.sign(objectOfSize(1025), tools::kRefusalType),
       refusalLimits, kSize, "payload past the limit"},
  };
  for (const auto& c : cases) {
    const RefusalOutcome got = verify(c.compact, store, c.limits);
    EXPECT_EQ(got.reason, c.reason) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST_F(SignedStatementTest, EverySegmentMustBeCanonicalUnpaddedBase64Url) {
  const Segments good = split(main.sign(payload));
  struct Defect {
    const char* name;
    std::string (*apply)(std::string);
    const char* message;
  };
  // Plus and slash replace a character rather than add one, so the length stays right and the
  // alphabet is the sole encoding defect. Captureless lambdas convert to the plain function
  // pointers that Defect holds.
  const Defect defects[] = {
      {"padding", [](std::string s) { return s + "="; }, "segment is not raw base64url"},
      {"plus", [](std::string s) { return s.replace(0, 1, "+"); }, "segment is not raw base64url"},
      {"slash", [](std::string s) { return s.replace(0, 1, "/"); }, "segment is not raw base64url"},
      {"4n+1 characters", withLength4nPlus1, "segment does not decode"},
      {"unused bits set", withUnusedBits, "segment does not re-encode to itself"},
  };
  for (const auto& defect : defects) {
    for (int position = 0; position < 3; ++position) {
      // Starts from the good copy each round, so one segment is damaged at a time. Changing the
      // header or payload also spoils the signature, yet kEncoding is expected: decoding comes
      // before verification.
      Segments bad = good;
      std::string& target = position == 0   ? bad.header
                            : position == 1 ? bad.payload
                                            : bad.signature;
      target = defect.apply(target);
      const RefusalOutcome got = verify(bad.join(), store);
      EXPECT_EQ(got.reason, kEncoding) << defect.name << " in segment " << position + 1;
      EXPECT_EQ(got.message, defect.message) << defect.name << " in segment " << position + 1;
    }
  }
}

TEST_F(SignedStatementTest, RefusesByTheFirstFailedCheck) {
  const std::string signingInput = b64(header()) + "." + b64(payload);
  // A DER signature is 70 to 72 bytes unless R or S happens to be short (about 1 in 128
  // signatures): sign again until it has the usual width.
  std::string der;
  for (int i = 0; i < 64 && der.size() < 70; ++i) {
    der = common::toString(main.pair.signDer(common::asBytes(signingInput)));
  }
  ASSERT_GE(der.size(), 70u);
  const std::string rawSignature = split(main.sign(payload)).signature;
  // Signs whatever header it is given, so a bad header arrives with a valid signature and the
  // header check is the one that answers.
  const auto withHeader = [&](std::string_view h) { return main.signWithHeader(h, payload); };
  const auto withPayload = [&](std::string_view p) { return main.sign(p); };

  struct Case {
    const char* name;
    std::string compact;
    const CatalogLimits& limits;
    CatalogRefusal reason;
    std::string message;
  };
  // The groups follow the order of the checks, and a case with two faults pins which comes first:
  // an unreadable header loses to a wrong signature length, an extra field is named before alg
  // none, and a wrong signature hides invalid payload JSON. The 33 brackets are both too deep and
  // a list, and the depth is reported.
  const Case cases[] = {
      // segment structure
      {"empty text", "", catalogLimits, kEncoding, "a compact JWS has three segments"},
      {"two segments", signingInput, catalogLimits, kEncoding, "a compact JWS has three segments"},
      {"four segments (encrypted shape)", signingInput + ".." + rawSignature, catalogLimits,
       kEncoding, "a compact JWS has three segments"},
      // signature length, checked before the header is read
      {"DER signature", b64("\xff\xfe") + "." + b64(payload) + "." + b64(der), catalogLimits,
       kEncoding, "signature is not 64 bytes"},
      {"63-byte signature", signingInput + "." + b64(std::string(63, 'x')), catalogLimits,
       kEncoding, "signature is not 64 bytes"},
      {"empty signature", signingInput + ".", catalogLimits, kEncoding,
       "signature is not 64 bytes"},
      // the protected header
      {"header not UTF-8", withHeader("{\"alg\":\"ES256\",\"x\":\"\xC0\xAF\"}"), catalogLimits,
       kHeader, "bytes are not UTF-8"},
      {"header not JSON", withHeader("alg=ES256"), catalogLimits, kHeader,
       "the document is not valid JSON"},
      {"header a list", withHeader(R"(["ES256"])"), catalogLimits, kHeader,
       "the document is not an object"},
      {"header with a repeated key",
       withHeader(R"({"alg":"ES256","kid":"main","kid":"spare","typ":"qox-catalog+jws"})"),
       catalogLimits, kHeader, "duplicate key in an object"},
      {"header with a fraction", withHeader(R"({"alg":"ES256","kid":1.5})"), catalogLimits,
       CatalogRefusal::number, "number is not an integer"},
      {"extra field cty",
       withHeader(R"({"alg":"ES256","kid":"main","typ":"qox-catalog+jws","cty":"json"})"),
       catalogLimits, kHeader, "the header carries a field the profile does not admit"},
      {"alg none with cty: the field is refused first",
       withHeader(R"({"alg":"none","cty":"json"})"), catalogLimits, kHeader,
       "the header carries a field the profile does not admit"},
      {"alg none", withHeader(R"({"alg":"none","kid":"main","typ":"qox-catalog+jws"})"),
       catalogLimits, CatalogRefusal::algorithm, "alg is not the pinned algorithm"},
      {"alg ES384", withHeader(R"({"alg":"ES384","kid":"main","typ":"qox-catalog+jws"})"),
       catalogLimits, CatalogRefusal::algorithm, "alg is not the pinned algorithm"},
      {"no alg", withHeader(R"({"kid":"main","typ":"qox-catalog+jws"})"), catalogLimits,
       CatalogRefusal::algorithm, "alg is not the pinned algorithm"},
      {"no typ", withHeader(R"({"alg":"ES256","kid":"main"})"), catalogLimits, kHeader,
       "typ is not the pinned type"},
      {"typ in another case", withHeader(header("QOX-CATALOG+JWS")), catalogLimits, kHeader,
       "typ is not the pinned type"},
      {"catalog statement under the refusal profile", main.sign(payload), refusalLimits, kHeader,
       "typ is not the pinned type"},
      {"refusal statement under the catalog profile", main.sign(payload, tools::kRefusalType),
       catalogLimits, kHeader, "typ is not the pinned type"},
      {"numeric kid", withHeader(R"({"alg":"ES256","kid":7,"typ":"qox-catalog+jws"})"),
       catalogLimits, kHeader, "the header has no kid"},
      {"no kid", withHeader(R"({"alg":"ES256","typ":"qox-catalog+jws"})"), catalogLimits, kHeader,
       "the header has no kid"},
      {"unknown kid", withHeader(header("qox-catalog+jws", "retired")), catalogLimits,
       CatalogRefusal::unknownKey, "no key in this build answers to that kid"},
      // the signature
      {"signed by another key under a trusted kid", TestCatalogKey("main").sign(payload),
       catalogLimits, kSignature, "signature does not verify"},
      {"payload changed after signing",
       b64(header()) + "." + b64(R"({"catalog":{}})") + "." + rawSignature, catalogLimits,
       kSignature, "signature does not verify"},
      {"invalid JSON with a wrong signature",
       b64(header()) + "." + b64("{oops") + "." + rawSignature, catalogLimits, kSignature,
       "signature does not verify"},
      {"signature of a zero R and S", signingInput + "." + b64(std::string(64, '\0')),
       catalogLimits, kSignature, "signature does not verify"},
      // the payload, read only after its signature verified
      {"payload not UTF-8", withPayload("{\"a\":\"\xED\xA0\x80\"}"), catalogLimits,
       CatalogRefusal::encodingUtf8, "bytes are not UTF-8"},
      {"payload not JSON", withPayload("{oops"), catalogLimits, kPayload,
       "the document is not valid JSON"},
      {"payload a list", withPayload("[]"), catalogLimits, kPayload,
       "the document is not an object"},
      {"payload with a repeated key", withPayload(R"({"a":1,"a":1})"), catalogLimits, kPayload,
       "duplicate key in an object"},
      {"payload with a lone surrogate", withPayload(R"({"a":"\udc00"})"), catalogLimits, kPayload,
       "an unpaired surrogate escape"},
      {"payload 33 deep", withPayload(std::string(33, '[') + std::string(33, ']')), catalogLimits,
       kPayload, "nested too deep"},
      {"refusal payload 5 deep", main.sign(R"({"a":{"b":{"c":{"d":{}}}}})", tools::kRefusalType),
       refusalLimits, kPayload, "nested too deep"},
      {"payload beyond the safe integers", withPayload(R"({"n":9007199254740992})"), catalogLimits,
       CatalogRefusal::number, "number is outside the safe range"},
  };
  for (const auto& c : cases) {
    const RefusalOutcome got = verify(c.compact, store, c.limits);
    EXPECT_EQ(got.reason, c.reason) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST_F(SignedStatementTest, AcceptsTheHighSTwinOfASignature) {
  // n - s for s taken from the signature: (r, n - s) is the same ECDSA signature's twin.
  static const std::uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84,
                                          0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
  Segments segments = split(main.sign(payload));
  // Holds 64 bytes, r in the first 32 and s in the last 32, both big-endian. The optional can be
  // read at once because the text is a signature just made.
  common::Bytes signature = *common::base64UrlDecode(segments.signature);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // Subtracts from the lowest byte up. With an s byte of 0x60 the first step is 81 - 96 = -15,
    // stored as 241 with a borrow of 1. The last borrow is 0, since s is below the order.
    const int d = kOrder[i] - signature[32 + i] - borrow;
    borrow = d < 0 ? 1 : 0;
    signature[32 + i] = static_cast<std::uint8_t>(d + 256 * borrow);
  }
  segments.signature = common::base64UrlEncode(signature);
  // r, the header and the payload are untouched, so acceptance shows that replacing s by its
  // complement does not make the verifier refuse.
  EXPECT_FALSE(verify(segments.join(), store).reason);
}

TEST_F(SignedStatementTest, TheTrustedKeyMustBeAP256Point) {
  const std::string x = common::base64UrlEncode(main.pair.x());
  const std::string y = common::base64UrlEncode(main.pair.y());
  // The P-256 prime in 32 big-endian bytes, 8 + 12 + 12. It is the smallest value that is not a
  // field element. The explicit length 8 keeps the zero bytes, where a plain literal would end at
  // the first one.
  const std::string p = b64(std::string("\xff\xff\xff\xff\x00\x00\x00\x01", 8) +
                            std::string(12, '\0') + std::string(12, '\xff'));
  auto otherY = main.pair.y();
  // Flips the lowest bit of a copy. Width and range still pass, and the pair fails the curve
  // equation because an x has at most two matching y values, y and the prime minus y.
  otherY[31] ^= 0x01;
  using Jwk = TrustedCatalogKey::Jwk;
  struct Case {
    const char* name;
    Jwk jwk;
    CatalogRefusal reason;
    std::string message;
  };
  const Case cases[] = {
      {"kty RSA",
       {{"kty", "RSA"}, {"crv", "P-256"}, {"x", x}, {"y", y}},
       kCurve,
       "the trusted key is not on the pinned curve"},
      {"crv P-384",
       {{"kty", "EC"}, {"crv", "P-384"}, {"x", x}, {"y", y}},
       kCurve,
       "the trusted key is not on the pinned curve"},
      {"no crv",
       {{"kty", "EC"}, {"x", x}, {"y", y}},
       kCurve,
       "the trusted key is not on the pinned curve"},
      {"no x", {{"kty", "EC"}, {"crv", "P-256"}, {"y", y}}, kCurve, "the trusted key has no x"},
      {"no y", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}}, kCurve, "the trusted key has no y"},
      {"x padded",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", x + "="}, {"y", y}},
       kEncoding,
       "segment is not raw base64url"},
      {"y with unused bits",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", withUnusedBits(y)}},
       kEncoding,
       "segment does not re-encode to itself"},
      {"x of 31 bytes",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", b64(std::string(31, 'x'))}, {"y", y}},
       kCurve,
       "a key coordinate is not the width of the curve"},
      {"y of 33 bytes",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", b64(std::string(33, 'y'))}},
       kCurve,
       "a key coordinate is not the width of the curve"},
      {"x equal to the field prime",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", p}, {"y", y}},
       kCurve,
       "a key coordinate is not an element of the field"},
      {"y all ones",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", b64(std::string(32, '\xff'))}},
       kCurve,
       "a key coordinate is not an element of the field"},
      {"off the curve",
       {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", common::base64UrlEncode(otherY)}},
       kCurve,
       "the trusted key is not a point of the curve"},
  };
  for (const auto& c : cases) {
    // The store is built outside verify, so it has to accept each faulty key; the key is examined
    // when a statement names it. The kid main makes the lookup succeed and the signature is
    // genuine, which leaves the key's own fields as the cause.
    const CatalogTrustStore odd({TrustedCatalogKey("main", "qox", "d", c.jwk)});
    const RefusalOutcome got = verify(main.sign(payload), odd);
    EXPECT_EQ(got.reason, c.reason) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST(StrictDecodeTest, AcceptsExactlyTheSegmentsThatReEncodeToThemselves) {
  // Whether a segment is canonical depends on its length modulo 4 and its last character: try
  // every last character after prefixes of every residue. Accepted exactly when decoding and
  // encoding again gives the same text.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  int mismatches = 0;
  for (std::size_t prefix = 0; prefix < 8; ++prefix) {
    for (const char last : kAlphabet) {
      const std::string text = std::string(prefix, 'Q') + last;
      const auto plain = common::base64UrlDecode(text);
      // QQ holds the byte 0x41 and encodes back to QQ, so it is canonical. QR holds the same byte
      // with a stray low bit, so it cannot come back as itself and is not canonical.
      const bool canonical = plain && common::base64UrlEncode(*plain) == text;
      bool accepted = true;
      try {
        EXPECT_EQ(strictDecode(text), *plain);
      } catch (const CatalogRefused& e) {
        accepted = false;
        EXPECT_EQ(e.reason(), kEncoding);
      }
      // The count rises only on a disagreement, and just the first four are printed; the check
      // after the loops fails on any.
      if (accepted != canonical && ++mismatches < 5) ADD_FAILURE() << "segment " << text;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(strictDecode("").empty());
}

TEST(CatalogTrustStoreTest, IndexesKeysByKidAndRefusesARepeatedKid) {
  const TestCatalogKey a("a"), b("b");
  const CatalogTrustStore store({a.trusted(), b.trusted()});
  EXPECT_FALSE(store.isEmpty());
  EXPECT_EQ(store.size(), 2u);
  ASSERT_NE(store.find("b"), nullptr);
  EXPECT_EQ(*store.find("b"), b.trusted());
  EXPECT_EQ(store.find("c"), nullptr);
  EXPECT_TRUE(CatalogTrustStore().isEmpty());

  try {
    // The repeated kid belongs to a different key pair and is not next to the first one. The
    // constructor itself must throw, so no store with an ambiguous kid comes to exist.
    CatalogTrustStore({a.trusted(), b.trusted(), TestCatalogKey("a").trusted()});
    FAIL() << "a repeated kid was accepted";
  } catch (const DomainError& e) {
    EXPECT_EQ(e.text(), "FormatException: trusted key: duplicate kid");
  }
}

}  // namespace
}  // namespace qox::core
