#pragma once

#include <cstdint>

namespace qox::core {

// One traffic sample: bytes sent and received since the previous sample.
struct TunnelStats {
  static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 62;

  std::int64_t sent = 0;
  std::int64_t received = 0;

  // The sample between two readings of the engine's running totals; each difference is
  // clamped to 0..2^62, so a counter that went backwards gives 0.
  static TunnelStats between(std::int64_t previousSent, std::int64_t previousReceived,
                             std::int64_t sentTotal, std::int64_t receivedTotal);

  bool operator==(const TunnelStats&) const = default;
};

}  // namespace qox::core
