#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace qox::common {

// Fills the buffer from a cryptographically secure generator (the kernel's on Linux, OpenSSL's
// elsewhere); false when the generator could not deliver (the buffer's content is then
// unspecified).
[[nodiscard]] bool secureRandomBytes(std::span<std::uint8_t> out);

// Convenience form: `count` fresh random bytes, or nothing when the generator failed.
std::optional<Bytes> secureRandom(std::size_t count);

}  // namespace qox::common
