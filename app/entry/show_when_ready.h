#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/container/state.h"
#include "app/startup/startup_state.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Shows the root view once the start-up phase is ready, at the latest kWait after it is made:
// a start whose engine answers at once then has home whole in its first frame, instead of a
// frame without its details and their fade-in after it. A start-up that takes longer (one that
// waits for the catalog) is shown when the limit passes, as it shows before. The view is shown
// once, on a later turn of the event loop, never from inside the change of phase.
class ShowWhenReady {
 public:
  static constexpr core::Duration kWait = std::chrono::milliseconds(500);

  ShowWhenReady(core::Scheduler& scheduler, const State<StartupState>& startup,
                std::function<void()> show, core::Duration wait = kWait);
  ShowWhenReady(const ShowWhenReady&) = delete;
  ShowWhenReady& operator=(const ShowWhenReady&) = delete;

  bool shown() const { return _shown; }

 private:
  void _showLater();

  core::Scheduler& _scheduler;
  std::function<void()> _show;
  bool _asked = false;
  bool _shown = false;
  core::Subscription _listening;
  core::Timer _limit;
  // Gone with this object: a posted show finds it gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
