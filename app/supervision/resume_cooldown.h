#pragma once

#include "app/container/state.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// Lets the work the app does on coming back to the foreground run at most once per 30 s on
// desktop systems, where the window regains focus often.
class ResumeCooldown {
 public:
  static constexpr core::Duration kCooldown = std::chrono::seconds(30);
  // Windows, macOS and Linux.
  static constexpr bool kDesktop = true;

  explicit ResumeCooldown(core::Scheduler& scheduler, bool desktop = kDesktop);

  const State<bool>& state() const { return _state; }
  bool coolingDown() const { return _state.get(); }

  // False while cooling down; otherwise true, and on desktop systems the cooldown starts.
  bool claim();
  // Ends a cooldown at once.
  void clear();

 private:
  core::Scheduler& _scheduler;
  const bool _desktop;
  State<bool> _state{false};
  core::Timer _timer;
};

}  // namespace qox::app
