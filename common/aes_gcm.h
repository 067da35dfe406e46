#pragma once

#include <cstddef>
#include <optional>

#include "common/bytes.h"

namespace qox::common {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM through OpenSSL. The sealed form is nonce (12 bytes) || ciphertext || tag
// (16 bytes). Throws std::invalid_argument for a key that is not 32 bytes (or a nonce that is
// not 12) and std::runtime_error when OpenSSL or the random source fails.
Bytes aes256GcmSeal(ByteView key, ByteView plaintext, ByteView associated = {});
// The same with a nonce the caller chose; a nonce must never be used twice under one key.
Bytes aes256GcmSealWithNonce(ByteView key, ByteView nonce, ByteView plaintext,
                             ByteView associated = {});
// The plaintext, or nothing when the sealed bytes are too short or do not authenticate under
// this key and associated data.
std::optional<Bytes> aes256GcmOpen(ByteView key, ByteView sealed, ByteView associated = {});

}  // namespace qox::common
