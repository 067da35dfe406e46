#pragma once

#include <chrono>
#include <cstdint>

#include "core/runtime/time.h"

namespace qox::core {

// The limits of the path-health transfers, the same for every one of them.
struct PathHealthBudget {
  // One whole transfer, head and body.
  Duration timeLimit = std::chrono::seconds(5);
  // The most body bytes any target may accept, whatever its own limit says.
  std::int64_t byteAllowance = 65536;
  // Transfers at once within one check.
  int parallel = 2;
};

}  // namespace qox::core
