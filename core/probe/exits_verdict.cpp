/*
 * Turns a verdict into its bare or prefixed name; a value outside the listed cases falls out of
 * the switch and reads "unknown".
 */
#include "core/probe/exits_verdict.h"

namespace qox::core {

std::string name(ExitsVerdict verdict) {
  switch (verdict) {
    case ExitsVerdict::alive:
      return "alive";
    case ExitsVerdict::allDead:
      return "allDead";
    case ExitsVerdict::unreachable:
      return "unreachable";
    case ExitsVerdict::unknown:
      break;
  }
  return "unknown";
}

std::string text(ExitsVerdict verdict) { return "ExitsVerdict." + name(verdict); }

}  // namespace qox::core
