#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/network/network_monitor.h"
#include "app/supervision/exit_probe_functions.h"
#include "app/supervision/server_probe_context.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_status.h"
#include "core/probe/path_health_report.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

class TunnelController;

// Makes the one-shot timer of a wait: (duration, callback) -> timer.
using OneShotTimerFactory = std::function<core::Timer(core::Duration, std::function<void()>)>;

// The ordinary one-shot timer of the scheduler, which must outlive the factory.
OneShotTimerFactory autoReturnTimerProvider(core::Scheduler& scheduler);

// Brings the tunnel back after it dropped by itself. A connection the engine reported as
// connected that ends in error with no user action in between raises the gave-up flag and
// starts a series of tries, 30 s apart at first and doubling up to 600 s (600 s while no link
// outside the tunnel is present). Each try refreshes the catalog and connects as a non-user
// connect; once connected, one probe confirms the path and the result is journaled. A connect
// or cancel by the user stops it at once and resets the count; any other user action does the
// same when the next try comes due. Runs on the UI thread.
class AutoReturn {
 public:
  static constexpr core::Duration kBaseWait = std::chrono::seconds(30);
  static constexpr core::Duration kMaxWait = std::chrono::seconds(600);
  static constexpr core::Duration kOfflineWait = std::chrono::seconds(600);
  static constexpr core::Duration kResetUpTime = std::chrono::seconds(900);
  static constexpr core::Duration kMinTryAge = std::chrono::seconds(30);
  static constexpr core::Duration kRefreshBudget = std::chrono::seconds(15);
  static constexpr int kMaxDoublings = 8;

  using ExitsProbe = app::ExitsProbe;
  using ObserveProbe = std::function<void(const core::PathHealthReport& report,
                                          const std::string& tag, const ServerProbeContext&)>;

  struct Sources {
    // Runs an immediate try on the next turn.
    core::Scheduler& scheduler;
    core::Clock now;
    OneShotTimerFactory timer;
    core::EventJournal& journal;
    TunnelController& controller;
    // The shown tunnel status (idle and connected are read from it).
    const State<core::TunnelStatusPtr>& tunnelState;
    // The engine's own current status.
    std::function<core::TunnelStatusPtr()> engineStatus;
    const State<bool>& startStalled;
    State<bool>& cancelled;
    WatchdogGaveUpNotifier& gaveUp;
    NetworkMonitor& monitor;
    // Starts or joins a catalog refresh, giving up waiting after the budget.
    std::function<QCoro::Task<>(core::Duration budget)> refreshCatalog;
    // Waits until the app's snapshot cell shows the subscription's current snapshot.
    std::function<QCoro::Task<>()> snapshotCaughtUp;
    // The tag the watchdog judges.
    std::function<std::string()> judgedTag;
    ExitsProbe probeExits;
    // Takes the world a probe starts from.
    std::function<ServerProbeContext()> probeContext;
    // Hands a probe result to the server-availability mark.
    ObserveProbe observe;
    // Takes the tray notice away.
    std::function<void()> clearAlert;
  };

  explicit AutoReturn(Sources sources);
  ~AutoReturn();
  AutoReturn(const AutoReturn&) = delete;
  AutoReturn& operator=(const AutoReturn&) = delete;

  // One raw engine status.
  void onStatus(const core::TunnelStatusPtr& status);

  void start();
  void stop();
  // The link outside the tunnel returned.
  void linkBack();
  // Cuts a wait short: a try runs now when one is waiting.
  void tryNow();
  // The watchdog judged the tunnel healthy.
  void provenBack();
  void userTookOver();
  void dispose();

  bool active() const { return _active; }
  // Its own connect call runs.
  bool connecting() const { return _connecting; }
  int tries() const { return _tries; }
  bool waitingOffline() const { return _waitingOffline; }
  bool waiting() const { return _timer.active(); }

 private:
  void _wentDown(core::WallTime now);
  void _dropped(std::uint64_t generation);
  void _schedule();
  core::Duration _nextWait() const;
  void _startTry();
  QCoro::Task<> _try();
  bool _userActed();
  QCoro::Task<> _confirmBack();
  bool _idle() const;
  bool _shownIs(core::TunnelState state) const;

  Sources _s;
  core::Timer _timer;
  int _tries = 0;
  bool _active = false;
  bool _connecting = false;
  std::uint64_t _stopEpoch = 0;
  std::optional<std::uint64_t> _droppedGeneration;
  std::optional<core::WallTime> _connectedSince;
  std::optional<core::Duration> _longestUpTime;
  std::uint64_t _userActionsSeen = 0;
  std::optional<core::WallTime> _lastTry;
  bool _networkCameBack = false;
  bool _waitingOffline = false;
  // Cleared on destruction: a try still suspended then touches nothing.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
