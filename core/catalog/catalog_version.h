#pragma once

#include <cstdint>
#include <string>

namespace qox::core {

// The anti-rollback version of a signed catalog: its series, security epoch and sequence.
struct CatalogVersion {
  std::string catalogId;
  std::int64_t securityEpoch = 0;
  std::int64_t catalogSequence = 0;

  // True only within one series, for a lower epoch, or the same epoch and a lower sequence.
  // Versions of different series are never older than each other.
  bool isOlderThan(const CatalogVersion& other) const;

  bool operator==(const CatalogVersion&) const = default;
};

}  // namespace qox::core
