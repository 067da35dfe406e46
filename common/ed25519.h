#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace qox::common {

// Ed25519 (RFC 8032) verification of a 64-byte signature over a message with a 32-byte public
// key. Any failure (a key OpenSSL refuses, a bad signature) answers false.
bool ed25519Verify(std::span<const std::uint8_t, 32> publicKey, ByteView message,
                   std::span<const std::uint8_t, 64> signature);

}  // namespace qox::common
