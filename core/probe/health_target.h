#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qox::core {

// One small HTTP transfer that proves traffic flows: the URL, the status that counts as
// success, and the most body bytes accepted.
struct HealthTarget {
  QString url;
  int expectStatus = 204;
  std::int64_t byteLimit = 0;

  bool operator==(const HealthTarget&) const = default;
};

// One target per connectivity-check URL, in their order: 204 expected, no body accepted.
std::vector<HealthTarget> defaultHealthTargets();

}  // namespace qox::core
