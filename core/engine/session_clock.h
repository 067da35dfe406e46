#pragma once

#include <optional>

#include "core/runtime/time.h"

namespace qox::core {

// Connected time of the current session, accumulated across pauses (a reconnecting tunnel
// pauses it).
class SessionClock {
 public:
  explicit SessionClock(Clock clock = systemNow);

  // Restarts from zero.
  void start();
  // Banks the open run and marks the clock paused; nothing when no run is open.
  void pause();
  // Opens a run when none is open (time kept); always clears the paused mark.
  void resume();
  // Back to zero, no run, not paused.
  void reset();

  Duration elapsed() const;
  bool paused() const { return _paused; }
  bool runOpen() const { return _runStart.has_value(); }

 private:
  Clock _clock;
  Duration _accumulated{0};
  std::optional<WallTime> _runStart;
  bool _paused = false;
};

}  // namespace qox::core
