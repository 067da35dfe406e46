#include "app/entry/quiet_memory_release.h"

#include <utility>

namespace qox::app {

QuietMemoryRelease::QuietMemoryRelease(core::Scheduler& scheduler,
                                       const State<core::TunnelStatusPtr>& tunnel,
                                       std::function<void()> release)
    : _scheduler(scheduler), _release(std::move(release)) {
  const auto stateOf = [](const core::TunnelStatusPtr& status) {
    return status ? std::optional(status->state) : std::nullopt;
  };
  // The wait after the start, whatever the tunnel's first status (none is known yet, at times).
  _state = stateOf(tunnel.get());
  _arm();
  // Statuses are published again with the same state (a refreshed status, a new error text);
  // only another state starts the wait again.
  _listening = tunnel.listen([this, stateOf](const core::TunnelStatusPtr& status) {
    const std::optional<core::TunnelState> state = stateOf(status);
    if (state == _state) return;
    _state = state;
    _arm();
  });
}

void QuietMemoryRelease::_arm() {
  _timer = _scheduler.singleShot(kQuiet, [this] { _release(); });
}

}  // namespace qox::app
