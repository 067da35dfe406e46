#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "core/runtime/time.h"

namespace qox::core {

// The accepted catalog in a problem report; every member may be unknown.
struct DiagCatalogInfo {
  std::optional<std::int64_t> sequence;
  std::optional<WallTime> fetchedAt;
  std::optional<WallTime> issuedAt;
  std::optional<WallTime> expiresAt;
  std::optional<QString> freshness;
  std::optional<bool> clockUnknown;

  // {"sequence", "fetchedAt", "issuedAt", "expiresAt", "freshness", "clockUnknown"}, an unknown
  // member as null; times in UTC ISO 8601 with milliseconds (microseconds when not zero).
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagCatalogInfo&) const = default;
};

}  // namespace qox::core
