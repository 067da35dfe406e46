/*
 * Fills a buffer with random bytes in a loop, since one request may deliver only part of them; an
 * empty buffer succeeds at once.
 */
#include "common/secure_random.h"

#if defined(__linux__)
#include <sys/random.h>

#include <cerrno>
#else
#include <openssl/rand.h>

#include <climits>
#endif

#include <algorithm>

namespace qox::common {

bool secureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
#if defined(__linux__)
    // The kernel's generator, which OpenSSL's own is seeded from: no library to set up first.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      // A signal interrupted the call before any bytes came, so the same range is requested again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
#else
    // RAND_bytes takes an int length, so larger buffers are filled in pieces.
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
    done += chunk;
#endif
  }
  return true;
}

std::optional<Bytes> secureRandom(std::size_t count) {
  Bytes bytes(count);
  if (!secureRandomBytes(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace qox::common
