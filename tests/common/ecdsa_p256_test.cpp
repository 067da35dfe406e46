/*
 * Checks the P-256 field and curve tests and ECDSA verification over raw 64-byte signatures, r
 * then s. Numbers are 32-byte big-endian words, and a small subtraction helper derives the edge
 * values from the curve's constants. Keys and signatures come from the signing tool's P256KeyPair,
 * so verification is checked against a separate signer. The verdict tells a signature that does
 * not match from a key that cannot be loaded.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/ecdsa_p256.h"
#include "tools/qox-sign/p256_key_pair.h"

namespace qox::common {
namespace {

using Word = std::array<std::uint8_t, 32>;

// Reads two digits per byte, so byte 1 comes from characters 2 and 3. The text needs 64 hex
// digits; a shorter one throws.
Word word(std::string_view hex) {
  Word out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// a - b for 256-bit big-endian numbers with a >= b.
Word minus(const Word& a, const Word& b) {
  Word out{};
  int borrow = 0;
  // Runs from the last byte, the least significant, because the borrow moves towards the front.
  for (int i = 31; i >= 0; --i) {
    int d = a[i] - b[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    // With 5 - 7 and no borrow, d is -2, so 254 is stored and 1 is borrowed from the next byte.
    out[i] = static_cast<std::uint8_t>(d + 256 * borrow);
  }
  return out;
}

// The field prime, the group order, the base point's coordinates and the number one.
const Word kP = word("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
const Word kN = word("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const Word kGx = word("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const Word kGy = word("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
const Word kOne = word("0000000000000000000000000000000000000000000000000000000000000001");

TEST(P256Test, FieldElementsAreTheNumbersBelowThePrime) {
  EXPECT_TRUE(p256IsFieldElement(Word{}));
  // p - 1 is the largest element, and p itself the first number refused.
  EXPECT_TRUE(p256IsFieldElement(minus(kP, kOne)));
  EXPECT_FALSE(p256IsFieldElement(kP));
  Word allOnes;
  allOnes.fill(0xff);
  EXPECT_FALSE(p256IsFieldElement(allOnes));
}

TEST(P256Test, TheCurveEquationHoldsForCurvePointsOnly) {
  EXPECT_TRUE(p256IsOnCurve(kGx, kGy));
  EXPECT_TRUE(p256IsOnCurve(kGx, minus(kP, kGy)));  // -G
  // For a given x only y and p - y satisfy the equation, so the neighbouring y must fail.
  EXPECT_FALSE(p256IsOnCurve(kGx, minus(kGy, kOne)));
  // At (0, 0) the equation would need the curve's constant term to be zero, which it is not.
  EXPECT_FALSE(p256IsOnCurve(Word{}, Word{}));
  const auto key = tools::P256KeyPair::generate();
  EXPECT_TRUE(p256IsOnCurve(key.x(), key.y()));
}

class EcdsaP256Test : public ::testing::Test {
 protected:
  EcdsaVerdict verify(ByteView message, const std::array<std::uint8_t, 64>& signature) const {
    const auto x = key.x(), y = key.y();
    return ecdsaP256Verify(x, y, message, signature);
  }

  // The test framework builds a new fixture for each case, so each case signs with a key of its
  // own.
  tools::P256KeyPair key = tools::P256KeyPair::generate();
  std::string message = "eyJhbGciOiJFUzI1NiJ9.eyJhIjoxfQ";
};

TEST_F(EcdsaP256Test, VerifiesRawSignaturesOverTheMessage) {
  const auto signature = key.signEs256(asBytes(message));
  EXPECT_EQ(verify(asBytes(message), signature), EcdsaVerdict::valid);
  EXPECT_EQ(verify(asBytes(message + "x"), signature), EcdsaVerdict::invalid);

  auto flipped = signature;
  // Byte 40 is in s, which fills bytes 32 to 63.
  flipped[40] ^= 0x01;
  EXPECT_EQ(verify(asBytes(message), flipped), EcdsaVerdict::invalid);

  const auto other = tools::P256KeyPair::generate().signEs256(asBytes(message));
  EXPECT_EQ(verify(asBytes(message), other), EcdsaVerdict::invalid);
}

TEST_F(EcdsaP256Test, AcceptsTheHighSTwinAndRefusesOutOfRangeScalars) {
  const auto signature = key.signEs256(asBytes(message));
  Word s;
  std::copy(signature.begin() + 32, signature.end(), s.begin());

  auto twin = signature;  // (r, n - s) verifies as well: plain ECDSA has no low-S rule
  const Word high = minus(kN, s);
  std::copy(high.begin(), high.end(), twin.begin() + 32);
  EXPECT_EQ(verify(asBytes(message), twin), EcdsaVerdict::valid);

  auto zeroR = signature;
  // Both scalars must lie between 1 and n - 1; this tries r just below the range, and the next
  // case s just above it.
  std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
  EXPECT_EQ(verify(asBytes(message), zeroR), EcdsaVerdict::invalid);

  auto sAtOrder = signature;
  std::copy(kN.begin(), kN.end(), sAtOrder.begin() + 32);
  EXPECT_EQ(verify(asBytes(message), sAtOrder), EcdsaVerdict::invalid);
}

TEST_F(EcdsaP256Test, AKeyOffTheCurveDoesNotLoad) {
  const auto signature = key.signEs256(asBytes(message));
  const auto x = key.x();
  auto y = key.y();
  // Flipping the lowest bit moves y to a neighbouring number, which leaves the curve for the same
  // x. The key is then reported as unreadable before the signature counts.
  y[31] ^= 0x01;
  EXPECT_EQ(ecdsaP256Verify(x, y, asBytes(message), signature), EcdsaVerdict::unreadableKey);
}

}  // namespace
}  // namespace qox::common
