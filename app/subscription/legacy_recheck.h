#pragma once

#include <functional>
#include <memory>

#include "app/container/state.h"
#include "app/network/network_monitor.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// Keeps asking the catalog server about a subscription carried over from the previous storage
// layout while it cannot be confirmed. While the shown snapshot is legacyPending a periodic
// timer runs (first tick one period after arming); each tick refreshes when the network monitor
// says online, and coming online refreshes at once. Any other phase disarms it. Refreshes are
// not awaited: their outcome arrives as snapshots, and one started during a running refresh
// joins it.
class LegacyRecheck {
 public:
  // The network monitor as the state finds it; asked for on construction and at every tick.
  using MonitorAccess = std::function<NetworkMonitor&()>;

  LegacyRecheck(core::Scheduler& scheduler, std::shared_ptr<core::SubscriptionService> service,
                State<core::SubscriptionSnapshotRef>& snapshot, MonitorAccess monitor,
                core::Duration interval);
  LegacyRecheck(const LegacyRecheck&) = delete;
  LegacyRecheck& operator=(const LegacyRecheck&) = delete;
  ~LegacyRecheck();

  // Whether the periodic timer runs.
  bool armed() const { return _timer.active(); }

 private:
  void _onOnline(bool online);
  void _onSnapshot(const core::SubscriptionSnapshotRef& snapshot);
  void _tick();
  // Starts a refresh nobody waits for; a failure of it only reaches the debug console.
  void _refreshUnawaited();

  core::Scheduler& _scheduler;
  std::shared_ptr<core::SubscriptionService> _service;
  MonitorAccess _monitor;
  core::Duration _interval;
  core::Timer _timer;
  core::Subscription _online;
  core::Subscription _snapshots;
};

}  // namespace qox::app
