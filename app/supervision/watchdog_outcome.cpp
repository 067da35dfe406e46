/*
 * Maps an outcome to a fixed literal, so the returned view stays valid for the whole run. With no
 * default case, compilers can warn about an unhandled enumerator; a value outside the enum falls
 * through to "idle".
 */
#include "app/supervision/watchdog_outcome.h"

namespace qox::app {

std::string_view watchdogOutcomeName(WatchdogOutcome outcome) {
  switch (outcome) {
    case WatchdogOutcome::idle:
      return "idle";
    case WatchdogOutcome::healthy:
      return "healthy";
    case WatchdogOutcome::alive:
      return "alive";
    case WatchdogOutcome::unconfirmed:
      return "unconfirmed";
    case WatchdogOutcome::holding:
      return "holding";
    case WatchdogOutcome::switchedToAuto:
      return "switchedToAuto";
    case WatchdogOutcome::switchedToFallback:
      return "switchedToFallback";
    case WatchdogOutcome::returnedFromFallback:
      return "returnedFromFallback";
  }
  return "idle";
}

}  // namespace qox::app
