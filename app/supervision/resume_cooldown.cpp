/*
 * Guards the resume work with a flag that claim() raises and a timer lowers. When not on desktop
 * the flag stays down, so every claim succeeds.
 */
#include "app/supervision/resume_cooldown.h"

namespace qox::app {

ResumeCooldown::ResumeCooldown(core::Scheduler& scheduler, bool desktop)
    : _scheduler(scheduler), _desktop(desktop) {}

bool ResumeCooldown::claim() {
  if (_state.get()) return false;
  if (_desktop) {
    _state.set(true);
    _timer = _scheduler.singleShot(kCooldown, [this] { clear(); });
  }
  return true;
}

void ResumeCooldown::clear() {
  _timer.cancel();
  _state.set(false);
}

}  // namespace qox::app
