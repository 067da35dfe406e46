#pragma once

#include "app/startup/startup_phase.h"

namespace qox::app {

// Where start-up stands; a new record for every step.
struct StartupState {
  explicit StartupState(StartupPhase phase = StartupPhase::prefs) : phase(phase) {}

  StartupPhase phase;

  bool operator==(const StartupState&) const = default;
};

}  // namespace qox::app
