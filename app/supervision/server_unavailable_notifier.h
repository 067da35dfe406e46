#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/container/state.h"
#include "app/network/network_monitor.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/server_probe_context.h"
#include "app/supervision/server_probe_report.h"
#include "core/engine/tunnel_status.h"
#include "core/probe/path_health_report.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// The mark "the selected server is down": set when a probe of the running tunnel finds every
// exit of the selected server dead while the direct way still answers, and only when nothing
// relevant moved between the probe's start and its end. It lasts at most 30 s from the probe.
class ServerUnavailableNotifier {
 public:
  static constexpr core::Duration kMarkLifetime = std::chrono::seconds(30);

  struct Sources {
    State<std::string>& selectedLocation;
    NativeOperationFence& fence;
    State<core::SubscriptionSnapshotRef>& snapshot;
    NetworkMonitor& monitor;
    // The engine's own current status (not the shown one).
    std::function<core::TunnelStatusPtr()> engineStatus;
    // The tunnel controller's current attempt generation.
    std::function<std::uint64_t()> attemptGeneration;
  };

  ServerUnavailableNotifier(core::Scheduler& scheduler, Sources sources);
  ServerUnavailableNotifier(const ServerUnavailableNotifier&) = delete;
  ServerUnavailableNotifier& operator=(const ServerUnavailableNotifier&) = delete;

  const State<bool>& state() const { return _state; }
  bool marked() const { return _state.get(); }
  // Raised by one on every change of the network type.
  std::uint64_t epoch() const { return _epoch; }

  void clear();
  // Applies one probe result; `tag` is the tag that was probed. A result that fails any check
  // is ignored.
  void observe(const ServerProbeReport& report, const std::string& tag,
               const ServerProbeContext& context);
  // The same for a path-health probe's own report.
  void observe(const core::PathHealthReport& report, const std::string& tag,
               const ServerProbeContext& context);

 private:
  core::Scheduler& _scheduler;
  Sources _sources;
  State<bool> _state{false};
  std::uint64_t _epoch = 0;
  core::Timer _timer;
  core::SubscriptionSnapshotRef _lastSnapshot;
  core::Subscription _onLocation;
  core::Subscription _onFence;
  core::Subscription _onSnapshot;
  core::Subscription _onNetworkType;
};

}  // namespace qox::app
