#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/startup/reconnect_marker.h"
#include "app/startup/startup_state.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/time.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

// Walks the app through start-up once the first view is up: brings the catalog up to date
// (waiting for it, at most the manifest wait, only when a subscription is stored but no catalog
// can be shown), asks the engine for its first status, brings the tunnel back when an update
// asked for it, and always ends in ready. Phases only move forward; ready is final. Failures
// never leave run(): they reach the debug console as "startup: " lines.
class StartupNotifier {
 public:
  // The longest wait for the first catalog.
  static constexpr core::Duration kManifestRefreshTimeout = std::chrono::seconds(8);

  // The subscription provider, as the state finds it (may throw when it is not supplied).
  using ServiceAccess = std::function<core::SubscriptionService&()>;
  // The engine's first status query.
  using EngineProbe = std::function<QCoro::Task<core::TunnelStatusPtr>()>;
  // The reconnect marker of the run; null when nothing can set one.
  using MarkerAccess = std::function<ReconnectMarker*()>;
  // The tunnel controller's connect with its defaults.
  using Reconnect = std::function<QCoro::Task<>()>;

  StartupNotifier(core::Scheduler& scheduler, ServiceAccess service, EngineProbe engineProbe,
                  MarkerAccess marker, Reconnect reconnect, int build, core::Clock clock,
                  core::Duration manifestRefreshTimeout = kManifestRefreshTimeout);
  StartupNotifier(const StartupNotifier&) = delete;
  StartupNotifier& operator=(const StartupNotifier&) = delete;
  ~StartupNotifier();

  // Starts at prefs.
  State<StartupState>& state() { return _state; }
  StartupPhase phase() const { return _state.get().phase; }

  // Runs start-up; never raises. A call once start-up has begun does nothing. The notifier
  // must outlive the run.
  QCoro::Task<> run();

 private:
  QCoro::Task<> _steps();
  QCoro::Task<> _catalog();
  QCoro::Task<> _engineProbe();
  void _reconnectInBackground();
  void _enter(StartupPhase phase);

  core::Scheduler& _scheduler;
  ServiceAccess _service;
  EngineProbe _probe;
  MarkerAccess _marker;
  Reconnect _reconnect;
  int _build;
  core::Clock _clock;
  core::Duration _manifestRefreshTimeout;
  bool _started = false;
  State<StartupState> _state;
};

}  // namespace qox::app
