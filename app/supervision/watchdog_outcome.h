#pragma once

#include <string_view>

namespace qox::app {

// What one watchdog check found or did; journaled and reported by its name.
enum class WatchdogOutcome {
  idle,                  // nothing judged: not connected, in the grace, a guard tripped
  healthy,               // a transfer proof passed; any hold released
  alive,                 // the exits answer and no proof was due
  unconfirmed,           // neither proven nor condemned
  holding,               // the tunnel is held (also for a held probe that was skipped)
  switchedToAuto,        // a dead location was replaced by "auto"
  switchedToFallback,    // the tunnel moved to the backup route
  returnedFromFallback,  // the tunnel moved back from the backup route
};

// The bare name: "switchedToAuto".
std::string_view watchdogOutcomeName(WatchdogOutcome outcome);

}  // namespace qox::app
