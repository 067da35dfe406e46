#include "app/startup/startup_notifier.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <string>
#include <utility>

#include "app/container/debug_line.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::app {
namespace {

// The manifest wait's own time-out, told apart from any other.
constexpr const char* kManifestWaitOver = "start-up stopped waiting for the catalog";

// Runs a refresh nobody waits for; its outcome arrives as snapshots, an error is dropped.
QCoro::Task<> refreshInBackground(QCoro::Task<> refresh) {
  try {
    co_await refresh;
  } catch (...) {
  }
}

// Runs the reconnect nobody waits for; an error only reaches the debug console.
QCoro::Task<> reconnectReporting(QCoro::Task<> connect) {
  std::exception_ptr error;
  try {
    co_await connect;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) debugLine("startup: reconnect failed: " + core::errorText(error));
}

}  // namespace

StartupNotifier::StartupNotifier(core::Scheduler& scheduler, ServiceAccess service,
                                 EngineProbe engineProbe, MarkerAccess marker, Reconnect reconnect,
                                 int build, core::Clock clock,
                                 core::Duration manifestRefreshTimeout)
    : _scheduler(scheduler),
      _service(std::move(service)),
      _probe(std::move(engineProbe)),
      _marker(std::move(marker)),
      _reconnect(std::move(reconnect)),
      _build(build),
      _clock(std::move(clock)),
      _manifestRefreshTimeout(manifestRefreshTimeout) {}

StartupNotifier::~StartupNotifier() = default;

QCoro::Task<> StartupNotifier::run() {
  if (_started || phase() == StartupPhase::ready) co_return;
  _started = true;
  std::exception_ptr error;
  try {
    co_await _steps();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) debugLine("startup: " + core::errorText(error));
  _enter(StartupPhase::ready);
}

QCoro::Task<> StartupNotifier::_steps() {
  _enter(StartupPhase::cache);
  _enter(StartupPhase::manifest);
  co_await _catalog();

  _enter(StartupPhase::engine);
  co_await _engineProbe();

  ReconnectMarker* marker = _marker ? _marker() : nullptr;
  bool reconnect = false;
  if (marker) {
    const core::WallTime now = _clock ? _clock() : _scheduler.now();
    reconnect = co_await marker->take(_build, now);
  }
  if (reconnect) _reconnectInBackground();
}

QCoro::Task<> StartupNotifier::_catalog() {
  core::SubscriptionService& service = _service();
  const core::SubscriptionSnapshotRef snapshot = service.current();
  if (snapshot->manifest()) {
    refreshInBackground(service.refresh());
    co_return;
  }
  if (snapshot->phase() == core::SubscriptionPhase::empty) co_return;
  try {
    co_await core::withTimeout(_scheduler, service.refresh(), _manifestRefreshTimeout,
                               kManifestWaitOver);
  } catch (const core::TimeoutError& e) {
    // The wait is over; the refresh goes on and publishes by itself.
    if (e.message() != kManifestWaitOver) throw;
  }
}

QCoro::Task<> StartupNotifier::_engineProbe() {
  try {
    if (_probe) co_await _probe();
  } catch (...) {
    // The first status only warms the engine up; start-up goes on without it.
  }
}

void StartupNotifier::_reconnectInBackground() {
  if (_reconnect) reconnectReporting(_reconnect());
}

void StartupNotifier::_enter(StartupPhase phase) { _state.set(StartupState(phase)); }

}  // namespace qox::app
