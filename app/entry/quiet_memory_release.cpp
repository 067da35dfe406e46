#include "app/entry/quiet_memory_release.h"

#include <utility>

namespace qox::app {

QuietMemoryRelease::QuietMemoryRelease(core::Scheduler& scheduler,
                                       const State<core::TunnelStatusPtr>& tunnel,
                                       std::function<void()> release)
    : _scheduler(scheduler), _release(std::move(release)) {
  // Statuses are published again with the same state (a refreshed status, a new error text);
  // only another state starts the wait again.
  _listening = tunnel.listen(
      [this](const core::TunnelStatusPtr& status) {
        const std::optional<core::TunnelState> state =
            status ? std::optional(status->state) : std::nullopt;
        if (state == _state) return;
        _state = state;
        _arm();
      },
      true);
}

void QuietMemoryRelease::_arm() {
  _timer = _scheduler.singleShot(kQuiet, [this] { _release(); });
}

}  // namespace qox::app
