#pragma once

#include <cstdint>

#include "app/feature_records/update_phase.h"

namespace qox::app {

// The phone store's in-app update as the app knows it: the phase, the store's version code of
// the offered update (0 when none) and the downloaded fraction.
struct PlayUpdate {
  PlayUpdatePhase phase = PlayUpdatePhase::none;
  std::int64_t versionCode = 0;
  double progress = 0;

  // The same update in another phase (and with another fraction, when given).
  PlayUpdate in(PlayUpdatePhase next) const { return PlayUpdate{next, versionCode, progress}; }
  PlayUpdate in(PlayUpdatePhase next, double fraction) const {
    return PlayUpdate{next, versionCode, fraction};
  }

  bool operator==(const PlayUpdate&) const = default;
};

}  // namespace qox::app
