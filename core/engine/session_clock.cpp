/*
 * Measures connected time as a banked total plus one optional open run. start, pause and resume
 * move time between the two, and elapsed adds them without changing either.
 */
#include "core/engine/session_clock.h"

#include <utility>

namespace qox::core {

SessionClock::SessionClock(Clock clock) : _clock(std::move(clock)) {}

void SessionClock::start() {
  _accumulated = Duration::zero();
  _runStart = _clock();
  _paused = false;
}

void SessionClock::pause() {
  if (!_runStart) return;
  // With 5 s banked and a run opened 3 s ago, this banks 8 s.
  _accumulated += _clock() - *_runStart;
  _runStart.reset();
  _paused = true;
}

void SessionClock::resume() {
  // An open run keeps its start, so a repeated resume loses no time.
  if (!_runStart) _runStart = _clock();
  _paused = false;
}

void SessionClock::reset() {
  _accumulated = Duration::zero();
  _runStart.reset();
  _paused = false;
}

Duration SessionClock::elapsed() const {
  if (!_runStart) return _accumulated;
  return _accumulated + (_clock() - *_runStart);
}

}  // namespace qox::core
