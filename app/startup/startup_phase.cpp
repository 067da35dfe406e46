/*
 * Maps each start-up phase to a fixed lower-case name.
 */
#include "app/startup/startup_phase.h"

namespace qox::app {

const char* startupPhaseName(StartupPhase phase) {
  switch (phase) {
    case StartupPhase::prefs:
      return "prefs";
    case StartupPhase::cache:
      return "cache";
    case StartupPhase::manifest:
      return "manifest";
    case StartupPhase::engine:
      return "engine";
    case StartupPhase::ready:
      return "ready";
  }
  // Reached only by a value outside the enum's named phases.
  return "unknown";
}

}  // namespace qox::app
