#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace qox::common {

// One affine coordinate of a P-256 point: 32 bytes, big-endian.
using P256Coordinate = std::span<const std::uint8_t, 32>;

// Whether the big-endian number is below the field prime p of P-256 (FIPS 186-4, D.1.2.3).
bool p256IsFieldElement(P256Coordinate value);

// Whether (x, y) satisfies y^2 = x^3 - 3x + b (mod p), the P-256 curve equation. Both
// coordinates must already be field elements.
bool p256IsOnCurve(P256Coordinate x, P256Coordinate y);

enum class EcdsaVerdict {
  valid,
  invalid,        // the signature does not verify, or OpenSSL failed while checking it
  unreadableKey,  // OpenSSL would not load (x, y) as a P-256 public key
};

// ES256 (RFC 7518 section 3.4): ECDSA over P-256 with SHA-256 of `message`, the signature
// being the raw 64 bytes R || S (32 bytes each, big-endian). High-S signatures verify, as
// plain ECDSA allows; R or S of zero, or not below the group order, do not.
EcdsaVerdict ecdsaP256Verify(P256Coordinate x, P256Coordinate y, ByteView message,
                             std::span<const std::uint8_t, 64> signature);

}  // namespace qox::common
