/*
 * Sets the defaults back when the tunnel reports anything but connected. Otherwise, and once after
 * construction, it calls a refresh that completes without a change.
 */
#include "app/platform/vpn_lockdown_notifier.h"

namespace qox::app {

VpnLockdownNotifier::VpnLockdownNotifier(core::Scheduler& scheduler,
                                         State<core::TunnelStatusPtr>& tunnelState) {
  _statuses = tunnelState.listen([this](const core::TunnelStatusPtr& status) {
    if (status && status->state == core::TunnelState::connected) {
      refresh();
    } else {
      _state.set(VpnLockdown{});
    }
  });
  // The posted task may run after the destructor, so it checks the weak pointer first.
  scheduler.post([this, alive = std::weak_ptr<bool>(_alive)] {
    if (alive.lock()) refresh();
  });
}

VpnLockdownNotifier::~VpnLockdownNotifier() { _alive.reset(); }

QCoro::Task<> VpnLockdownNotifier::refresh() { co_return; }

}  // namespace qox::app
