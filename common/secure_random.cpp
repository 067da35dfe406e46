#include "common/secure_random.h"

#include <openssl/rand.h>

#include <climits>

namespace qox::common {

bool secureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
    done += chunk;
  }
  return true;
}

std::optional<Bytes> secureRandom(std::size_t count) {
  Bytes bytes(count);
  if (!secureRandomBytes(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace qox::common
