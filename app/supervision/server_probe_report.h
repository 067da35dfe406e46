#pragma once

#include <optional>
#include <string>

#include "core/runtime/time.h"

namespace qox::app {

// What the server-availability mark reads of one path-health probe of the running tunnel.
struct ServerProbeReport {
  enum class Health { healthy, degraded, unreachable, unknown };
  enum class Exits { alive, allDead, unreachable, unknown };

  Health health = Health::unknown;
  Exits exits = Exits::unknown;
  // The tag that was checked.
  std::string selector;
  // The leaf exit the tag routed through.
  std::optional<std::string> routedThrough;
  // The direct way outside the tunnel answered.
  bool directAnswered = false;
  // When the check began.
  core::WallTime checkedAt;
};

}  // namespace qox::app
