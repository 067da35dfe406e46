/*
 * Names the phases and makes the changed copies by which the state advances.
 */
#include "app/routing/entry_state.h"

namespace qox::app {

const char* entryPhaseName(EntryPhase phase) {
  switch (phase) {
    case EntryPhase::idle:
      return "idle";
    case EntryPhase::growing:
      return "growing";
    case EntryPhase::dropping:
      return "dropping";
    case EntryPhase::revealing:
      return "revealing";
  }
  return "idle";
}

EntryState EntryState::_with(std::optional<EntryPhase> newPhase,
                             std::optional<std::optional<QRectF>> newKeyBall) const {
  EntryState copy = *this;
  if (newPhase) copy.phase = *newPhase;
  // The outer optional tells whether to change the ball, the inner one is its new value, which may
  // be none.
  if (newKeyBall) copy.keyBall = *newKeyBall;
  return copy;
}

}  // namespace qox::app
