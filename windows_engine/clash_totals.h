#pragma once

#include <cstdint>
#include <string_view>

namespace qox::core {

// The running totals of the engine's traffic since it started, in bytes.
struct ClashTotals {
  std::int64_t down = 0;
  std::int64_t up = 0;

  // The totals of a /connections answer: "downloadTotal" and "uploadTotal", 0 for one that is
  // not an integer, the largest value for one beyond 64 bits. Throws FormatError when the body
  // is JSON but no object, and the parser's error when it is no JSON.
  static ClashTotals fromBody(std::string_view body);

  bool operator==(const ClashTotals&) const = default;
};

}  // namespace qox::core
