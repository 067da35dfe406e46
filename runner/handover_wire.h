#pragma once

#include <cstddef>
#include <cstdint>

namespace qox::runner {

// The hand-over socket's messages, each answered with one byte:
// - copy-data: kind, data word (4 bytes, little-endian), data size (4 bytes, little-endian),
//   the data; answered 1 when the window took it, else 0. A size above the link limit is
//   answered 0 and the connection is closed before the data is read.
// - bring forward: kind alone; answered 1 once the window was asked to come forward.
inline constexpr std::uint8_t kCopyDataMessage = 1;
inline constexpr std::uint8_t kBringForwardMessage = 2;
inline constexpr std::size_t kCopyDataHeaderBytes = 9;

}  // namespace qox::runner
