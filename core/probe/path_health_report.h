#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/probe/exits_verdict.h"
#include "core/probe/path_health.h"
#include "core/probe/transfer_outcome.h"
#include "core/runtime/time.h"

namespace qox::core {

// The result of one path-health check of an outbound tag.
struct PathHealthReport {
  PathHealth health = PathHealth::unknown;
  ExitsVerdict exits = ExitsVerdict::unknown;
  std::vector<TransferOutcome> outcomes;
  std::optional<std::string> routedThrough;  // the leaf the checked tag routes through
  std::string selector;                      // the checked tag
  bool directAnswered = false;
  WallTime checkedAt;

  // "degraded (exits alive via leaf; host: ok 204 0B, host: timeout 0B)".
  std::string text() const;

  bool operator==(const PathHealthReport&) const = default;
};

}  // namespace qox::core
