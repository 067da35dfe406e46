/*
 * Turns two readings of the running totals into one traffic sample, clamping each direction
 * separately.
 */
#include "core/engine/tunnel_stats.h"

namespace qox::core {
namespace {

std::int64_t clampedDifference(std::int64_t before, std::int64_t after) {
  // Totals may come from an outside program: compute without overflow.
  if (after <= before) return 0;
  // Unsigned subtraction cannot overflow: from the lowest int64 to the highest it gives 2^64 - 1,
  // which the next step cuts to 2^62.
  const auto difference = static_cast<std::uint64_t>(after) - static_cast<std::uint64_t>(before);
  return difference > static_cast<std::uint64_t>(TunnelStats::kMaxBytes)
             ? TunnelStats::kMaxBytes
             : static_cast<std::int64_t>(difference);
}

}  // namespace

TunnelStats TunnelStats::between(std::int64_t previousSent, std::int64_t previousReceived,
                                 std::int64_t sentTotal, std::int64_t receivedTotal) {
  return {clampedDifference(previousSent, sentTotal),
          clampedDifference(previousReceived, receivedTotal)};
}

}  // namespace qox::core
