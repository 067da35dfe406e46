/*
 * Checks SHA-256, Ed25519 verification and the random source. The digest and signature cases run
 * tables of published vectors, with hex turned into bytes by bytesFromHex. The refusal cases start
 * from a vector that verifies and change one input at a time, so a refusal can only come from that
 * change.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "common/ed25519.h"
#include "common/secure_random.h"
#include "common/sha256.h"
#include "tests/common/hex_bytes.h"

namespace qox::common {
namespace {

using testing::bytesFromHex;

struct DigestCase {
  std::string input;
  std::string hex;
};

// The lengths matter as much as the texts. The 56-byte input leaves no room in its 64-byte block
// for the padding and length, so a second block is needed, and a million bytes fill exactly 15625
// blocks.
TEST(Sha256Test, MatchesTheFipsExamples) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Prints the size instead of the input, which would put a million characters in the log.
    EXPECT_EQ(sha256Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Sha256Test, PiecewiseUpdatesGiveTheOneShotDigest) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  // Steps of 7 over 56 bytes make eight updates, none of them aligned to the 64-byte block.
  for (std::size_t i = 0; i < text.size(); i += 7) {
    hasher.update(asBytes(std::string_view(text).substr(i, 7)));
  }
  EXPECT_EQ(hasher.finish(), sha256(asBytes(text)));
}

// All values are hex: 64 digits for the key, 128 for the signature, and an empty string for an
// empty message.
struct Ed25519Case {
  const char* name;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
constexpr Ed25519Case kRfc8032[] = {
    {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

// The fixed-size spans do not check the vectors' lengths, so key must hold at least 32 bytes and
// signature at least 64.
bool verifyHex(const Bytes& key, const Bytes& message, const Bytes& signature) {
  return ed25519Verify(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                       std::span<const std::uint8_t, 64>(signature.data(), 64));
}

TEST(Ed25519Test, AcceptsTheRfc8032Vectors) {
  for (const auto& c : kRfc8032) {
    EXPECT_TRUE(
        verifyHex(bytesFromHex(c.publicKey), bytesFromHex(c.message), bytesFromHex(c.signature)))
        << c.name;
  }
}

TEST(Ed25519Test, RefusesAlteredMessagesSignaturesAndKeys) {
  // The third vector has a two-byte message; the first one's is empty and would leave no byte to
  // alter.
  const auto& c = kRfc8032[2];
  const Bytes key = bytesFromHex(c.publicKey);
  const Bytes message = bytesFromHex(c.message);
  const Bytes signature = bytesFromHex(c.signature);

  Bytes otherMessage = message;
  otherMessage[0] ^= 0x01;
  EXPECT_FALSE(verifyHex(key, otherMessage, signature));

  Bytes otherSignature = signature;
  // Byte 10 lies in the first half of the signature, the encoded point R; the scalar S starts at
  // byte 32.
  otherSignature[10] ^= 0x80;
  EXPECT_FALSE(verifyHex(key, message, otherSignature));

  // The key of another vector.
  EXPECT_FALSE(verifyHex(bytesFromHex(kRfc8032[0].publicKey), message, signature));
}

TEST(SecureRandomTest, FillsBuffersWithFreshBytes) {
  const auto a = secureRandom(32);
  const auto b = secureRandom(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Asking for nothing succeeds with an empty result and is not reported as a failure.
  EXPECT_TRUE(secureRandom(0).has_value());
}

}  // namespace
}  // namespace qox::common
