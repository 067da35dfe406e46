/*
 * Races a one-shot timer against the start-up's ready phase; whichever comes first posts the
 * single call of the show callback.
 */
#include "app/entry/show_when_ready.h"

#include <utility>

namespace qox::app {

ShowWhenReady::ShowWhenReady(core::Scheduler& scheduler, const State<StartupState>& startup,
                             std::function<void()> show, core::Duration wait)
    : _scheduler(scheduler), _show(std::move(show)) {
  _limit = _scheduler.singleShot(wait, [this] { _showLater(); });
  _listening = startup.listen(
      [this](const StartupState& state) {
        if (state.phase == StartupPhase::ready) _showLater();
      },
      true);
}

void ShowWhenReady::_showLater() {
  // Both the limit and the phase can arrive here; the first one wins, and a later one returns
  // without posting again.
  if (std::exchange(_asked, true)) return;
  _limit.cancel();
  _listening.cancel();
  _scheduler.post([this, alive = std::weak_ptr<bool>(_alive)] {
    if (!alive.lock()) return;
    _shown = true;
    if (_show) _show();
  });
}

}  // namespace qox::app
