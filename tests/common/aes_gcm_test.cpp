/*
 * Checks AES-256-GCM sealing against known answers with a given nonce, then with the nonces that
 * aes256GcmSeal picks itself. Opening yields the plain text or nullopt, whereas sealing under a
 * key of the wrong length throws.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/aes_gcm.h"
#include "common/bytes.h"
#include "tests/common/hex_bytes.h"

namespace qox::common {
namespace {

using testing::bytesFromHex;

// Published AES-256-GCM known answers (McGrew and Viega, test cases 13 and 14: zero key, zero
// nonce).
TEST(AesGcmTest, MatchesKnownAnswers) {
  const Bytes key(32, 0);
  const Bytes nonce(12, 0);
  const struct {
    std::string plain, cipherAndTag;
  } cases[] = {
      {"", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : cases) {
    const Bytes sealed = aes256GcmSealWithNonce(key, nonce, bytesFromHex(c.plain));
    // The sealed form is nonce, ciphertext, tag: the 12-byte nonce gives the 24 leading hex zeros.
    // An empty plain text still seals to 12 + 16 = 28 bytes.
    EXPECT_EQ(toHex(sealed), std::string(24, '0') + c.cipherAndTag);
    EXPECT_EQ(aes256GcmOpen(key, sealed), bytesFromHex(c.plain));
  }
}

TEST(AesGcmTest, SealsWithFreshNoncesAndRefusesEveryTamperedByte) {
  const Bytes key(32, 7);
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
  const Bytes associated = {'v', '1'};
  const Bytes sealed = aes256GcmSeal(key, plain, associated);
  EXPECT_NE(aes256GcmSeal(key, plain, associated), sealed);
  EXPECT_EQ(aes256GcmOpen(key, sealed, associated), plain);

  // One flipped bit in each of the 12 + 6 + 16 = 34 bytes covers nonce, ciphertext and tag.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes tampered = sealed;
    tampered[i] ^= 0x01;
    EXPECT_EQ(aes256GcmOpen(key, tampered, associated), std::nullopt) << "byte " << i;
  }
  EXPECT_EQ(aes256GcmOpen(Bytes(32, 8), sealed, associated), std::nullopt);
  EXPECT_EQ(aes256GcmOpen(key, sealed, Bytes{'v', '2'}), std::nullopt);
  // 27 bytes is one short of the nonce and tag together.
  EXPECT_EQ(aes256GcmOpen(key, ByteView(sealed).first(27), associated), std::nullopt);
  EXPECT_THROW(aes256GcmSeal(Bytes(16, 0), plain), std::invalid_argument);
}

}  // namespace
}  // namespace qox::common
