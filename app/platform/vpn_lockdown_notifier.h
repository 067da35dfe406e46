#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/platform/vpn_lockdown.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// The system's VPN lockdown settings while the tunnel is connected; the defaults otherwise.
// This desktop has no such settings, so a refresh keeps what is there.
class VpnLockdownNotifier {
 public:
  // `tunnelState` is the status the screens show. A first refresh is posted at once.
  VpnLockdownNotifier(core::Scheduler& scheduler, State<core::TunnelStatusPtr>& tunnelState);
  ~VpnLockdownNotifier();
  VpnLockdownNotifier(const VpnLockdownNotifier&) = delete;
  VpnLockdownNotifier& operator=(const VpnLockdownNotifier&) = delete;

  State<VpnLockdown>& state() { return _state; }
  const VpnLockdown& get() const { return _state.get(); }

  // Reads the platform's settings; here it completes at once without a change.
  QCoro::Task<> refresh();

 private:
  State<VpnLockdown> _state;
  core::Subscription _statuses;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
