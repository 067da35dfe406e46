/*
 * Maps a path-health value to its text; the switch has no default, so unknown and an unlisted
 * value share the last return.
 */
#include "core/probe/path_health.h"

namespace qox::core {

std::string name(PathHealth health) {
  switch (health) {
    case PathHealth::healthy:
      return "healthy";
    case PathHealth::degraded:
      return "degraded";
    case PathHealth::unreachable:
      return "unreachable";
    case PathHealth::unknown:
      break;
  }
  return "unknown";
}

std::string text(PathHealth health) { return "PathHealth." + name(health); }

}  // namespace qox::core
