#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/network/network_monitor.h"
#include "app/supervision/exit_probe_functions.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/server_probe_context.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/tunnel_down_alert.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "app/supervision/watchdog_outcome.h"
#include "app/tunnel/connect_failure.h"
#include "app/tunnel/tunnel_controller.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_status.h"
#include "core/probe/path_health_report.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// Supervises a tunnel that the engine reports as connected. On every tick it probes the exits
// of the tag that carries the traffic and acts on the verdict: a dead location gives way to
// "auto", a dead "auto" to the backup route "auto-fallback" when the profile offers one, and a
// tunnel where nothing answers is held up (flag, journal, tray notice) instead of torn down,
// after the access has been asked again over a route outside the tunnel. Only a passing
// transfer proof releases a hold. It also holds the tunnel when the network outside it has been
// gone for 30 s and nothing answers.
//
// Runs on the UI thread. At most one check runs at a time; every judgement is guarded against
// user actions, account operations, new attempts and network changes while its probes run. The
// watchdog must outlive the work it started (it lives for the whole run).
class TunnelWatchdog {
 public:
  static constexpr core::Duration kGrace = std::chrono::seconds(60);
  static constexpr core::Duration kOfflineDeadline = std::chrono::seconds(30);
  static constexpr core::Duration kFrozenGap = std::chrono::seconds(60);
  static constexpr core::Duration kConfirmDelay = std::chrono::seconds(10);
  static constexpr core::Duration kProofInterval = std::chrono::seconds(180);
  static constexpr core::Duration kUnreachableHold = std::chrono::seconds(30);
  static constexpr core::Duration kUnreachableRunGap = std::chrono::seconds(60);
  // Ticks skipped after each held probe; the fourth and later held probes use the last.
  static constexpr std::array<int, 4> kHeldSkips = {0, 1, 3, 9};
  static constexpr core::Duration kRefreshBudget = std::chrono::seconds(15);
  static constexpr core::Duration kRecheckBase = std::chrono::seconds(300);
  static constexpr core::Duration kRecheckLongest = std::chrono::seconds(1800);

  static constexpr const char* kAutoTag = "auto";
  static constexpr const char* kFallbackTag = "auto-fallback";

  using ExitsProbe = app::ExitsProbe;
  // Routes the catalog selector straight out (true) or back through the tunnel (false); true
  // only when the selector moved.
  using CatalogRoute = std::function<QCoro::Task<bool>(bool direct)>;
  // The outer selector's current choice; none when there is none or on any failure.
  using SelectorNow = std::function<QCoro::Task<std::optional<std::string>>()>;
  // Makes a one-shot timer.
  using TimerFactory = std::function<core::Timer(core::Duration, std::function<void()>)>;

  struct Sources {
    // The clock ("now") and the turns of the event loop.
    core::Scheduler& scheduler;
    TunnelController& controller;
    // The status the app shows.
    State<core::TunnelStatusPtr>& tunnelState;
    // The engine's latest published status.
    State<core::TunnelStatusPtr>& tunnelStatus;
    // The engine's own current status.
    std::function<core::TunnelStatusPtr()> engineStatus;
    State<std::string>& selectedLocation;
    State<std::optional<ConnectFailure>>& connectFailure;
    core::SubscriptionService& subscriptionService;
    State<core::SubscriptionSnapshotRef>& subscriptionSnapshot;
    NetworkMonitor& networkMonitor;
    NativeOperationFence& fence;
    ServerUnavailableNotifier& serverUnavailable;
    WatchdogHoldingNotifier& holding;
    WatchdogFallbackNotifier& fallback;
    TunnelDownAlert& alert;
    core::EventJournal& journal;
    core::EventStream<core::Done>& ticks;
    ExitsProbe exitsProbe;
    CatalogRoute catalogRoute;
    SelectorNow selectorNow;
    // The automatic return's active flag (it then owns the tray notice).
    std::function<bool()> autoReturnActive;
    // Tells the automatic return that a proof passed.
    std::function<void()> provenBack;
    // The offline deadline's timer; the scheduler's one-shot timer when empty.
    TimerFactory offlineTimer;
    core::Duration confirmDelay;
    core::Duration refreshBudget;
  };

  // Starts listening to the ticks, the link outside the tunnel and the engine's statuses.
  explicit TunnelWatchdog(Sources sources);
  ~TunnelWatchdog();
  TunnelWatchdog(const TunnelWatchdog&) = delete;
  TunnelWatchdog& operator=(const TunnelWatchdog&) = delete;

  // One guarded tick. A failure inside it reaches the caller.
  QCoro::Task<WatchdogOutcome> check();
  // The link outside the tunnel came (true) or went (false).
  void linkChanged(bool up);
  // The app came back to the foreground: the next tick probes a held tunnel.
  void resumed();
  // The tag whose exits carry the traffic: the selected location when the catalog lists it,
  // else "auto-fallback" while on the backup route, else "auto".
  std::string judgedTag();
  // Stops the offline deadline.
  void dispose();

  WatchdogOutcome lastOutcome() const { return _lastOutcome; }

 private:
  // The guard of one judgement: it has moved when the user acted, the account or the attempt
  // changed, the network type changed or the selection is no longer its tag.
  class Owned {
   public:
    explicit Owned(TunnelWatchdog& watchdog);
    ~Owned() { release(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    bool userMoved() const;
    bool moved() const;
    bool networkChanged() const { return *_networkChanged; }
    const std::string& tag() const { return _tag; }
    void setTag(std::string tag) { _tag = std::move(tag); }
    void release() { _network.cancel(); }

   private:
    TunnelWatchdog& _watchdog;
    std::uint64_t _userActions;
    std::int64_t _fence;
    std::uint64_t _attemptGeneration;
    std::string _tag;
    std::shared_ptr<bool> _networkChanged = std::make_shared<bool>(false);
    core::Subscription _network;
  };

  // A put-back of the catalog route in flight.
  struct CatalogSwitch {
    explicit CatalogSwitch(bool finished = false) : done(finished) {}
    bool done;
    std::shared_ptr<core::OneShot<core::Done>> waiter;
  };

  // The watchdog.
  QCoro::Task<WatchdogOutcome> _check();
  QCoro::Task<> _checkUnawaited();
  std::optional<core::Duration> _offlineLeft(core::WallTime now) const;
  QCoro::Task<std::optional<WatchdogOutcome>> _offline();
  void _armOffline(core::Duration delay);
  QCoro::Task<WatchdogOutcome> _judgeOwned(Owned& guard, core::WallTime now);
  QCoro::Task<core::PathHealthReport> _judgeTwice(std::string tag, bool transfer);
  bool _proofDue(core::WallTime now) const;
  QCoro::Task<WatchdogOutcome> _hold(Owned& guard, std::string reason);
  void _heldProbed();
  void _probeHeldSoon();
  void _release();
  bool _connected() const;
  bool _engineConnected() const;
  bool _accessRefused() const;
  ServerProbeContext _probeContext() const;
  void _observe(const core::PathHealthReport& report, const std::string& tag,
                const ServerProbeContext& context);
  QCoro::Task<core::PathHealthReport> _probe(std::string tag, bool transfer);
  core::WallTime _now() const { return _s.scheduler.now(); }

  // The backup route and the access recheck.
  bool _fallbackOffered() const;
  bool _onFallback();
  void _leaveFallback();
  QCoro::Task<bool> _switchToFallback(std::string tag, Owned& guard);
  QCoro::Task<std::optional<WatchdogOutcome>> _returnFromFallback(Owned& guard);
  QCoro::Task<> _adoptFallback();
  QCoro::Task<> _recheckAccess(core::WallTime now);
  void _putCatalogRouteBack();
  QCoro::Task<> _putBack(std::uint64_t generation, std::shared_ptr<CatalogSwitch> pending);

  Sources _s;
  std::optional<core::WallTime> _lastProofTime;
  int _heldSkipsLeft = 0;
  int _heldProbeCount = 0;
  int _accessBackoffStep = 0;
  std::optional<core::WallTime> _nextAccessRecheck;
  std::optional<bool> _lastRefused;
  std::optional<std::uint64_t> _catalogRouteGeneration;
  std::shared_ptr<CatalogSwitch> _pendingCatalogSwitch = std::make_shared<CatalogSwitch>(true);
  bool _running = false;
  bool _rerun = false;
  WatchdogOutcome _lastOutcome = WatchdogOutcome::idle;
  std::optional<core::WallTime> _offlineSince;
  core::Timer _offlineTimer;
  std::optional<core::WallTime> _unreachableSince;
  std::optional<core::WallTime> _engineSinceSeen;
  std::optional<core::WallTime> _lastUnreachableTime;
  std::optional<core::WallTime> _lastTickTime;
  std::optional<std::uint64_t> _fallbackGeneration;
  std::optional<std::uint64_t> _adoptedGeneration;

  core::Subscription _onTicks;
  core::Subscription _onLink;
  core::Subscription _onStatus;
};

}  // namespace qox::app
