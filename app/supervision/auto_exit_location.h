#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/container/state.h"
#include "app/supervision/exit_probe_functions.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "core/catalog/location.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// The catalog location the automatic choice uses now, while the tunnel is connected: asked
// through the control API, again 30 s after an answer and 3 s after none. Exists only while a
// screen shows it; destroying it stops its timer and drops a question still under way.
class AutoExitLocation {
 public:
  static constexpr core::Duration kRecheckFound = std::chrono::seconds(30);
  static constexpr core::Duration kRecheckNone = std::chrono::seconds(3);

  // `tunnelState` is the shown status.
  AutoExitLocation(core::Scheduler& scheduler, State<core::TunnelStatusPtr>& tunnelState,
                   State<core::SubscriptionSnapshotRef>& snapshot,
                   WatchdogFallbackNotifier& fallback, CurrentExitProbe probe);
  ~AutoExitLocation();
  AutoExitLocation(const AutoExitLocation&) = delete;
  AutoExitLocation& operator=(const AutoExitLocation&) = delete;

  // The latest answer; none while not connected, without locations, or when no location lists
  // the exit in use.
  const State<std::optional<core::Location>>& value() const { return _value; }
  // A question to the control API is under way.
  bool loading() const { return _loading; }

 private:
  void evaluate();
  QCoro::Task<> ask(std::uint64_t generation, std::shared_ptr<const core::AppManifest> manifest,
                    std::string tag, CurrentExitProbe probe);

  core::Scheduler& _scheduler;
  State<core::TunnelStatusPtr>& _tunnelState;
  State<core::SubscriptionSnapshotRef>& _snapshot;
  WatchdogFallbackNotifier& _fallback;
  CurrentExitProbe _probe;
  State<std::optional<core::Location>> _value;
  std::uint64_t _generation = 0;
  bool _loading = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  core::Timer _timer;
  core::Subscription _onState;
  core::Subscription _onSnapshot;
  core::Subscription _onFallback;
};

}  // namespace qox::app
