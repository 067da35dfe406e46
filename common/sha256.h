#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace qox::common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) through OpenSSL. Throws std::runtime_error only when OpenSSL itself
// cannot run the digest.
Sha256Digest sha256(ByteView data);

// The digest of the bytes of a text as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// Incremental form for data that arrives in pieces (downloads, large files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView data);
  Sha256Digest finish();

 private:
  struct Context;
  Context* _ctx;
};

}  // namespace qox::common
