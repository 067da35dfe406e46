/*
 * Watches a connected tunnel and decides whether it works, should move to another choice of
 * server, or is broken and must be held up. Ticks, link changes and the offline timer all lead to
 * check(), which lets one run through at a time; _check() first settles an offline episode and
 * then judges the exits in _judgeOwned(). Each wait lets the user or the network change things, so
 * an Owned guard records the situation and a verdict is dropped if it moved. _hold() and
 * _release() switch the holding state and its notice.
 */
#include "app/supervision/tunnel_watchdog.h"

#include <QDebug>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/supervision/server_probe_report.h"
#include "core/subscription/subscription_phase.h"

namespace qox::app {

namespace {

using core::ExitsVerdict;
using core::PathHealth;
using core::TunnelState;

constexpr const char* kOfflineReason = "no network outside the VPN for 30 s";
constexpr const char* kUnreachableReason = "neither exits nor direct answer for 30 s";

bool passed(PathHealth health) {
  return health == PathHealth::healthy || health == PathHealth::degraded;
}

}  // namespace

// Records what a verdict depends on. The listener gets its own copy of the pointer to the flag, so
// it never touches the guard itself.
TunnelWatchdog::Owned::Owned(TunnelWatchdog& watchdog)
    : _watchdog(watchdog),
      _userActions(watchdog._s.controller.userActions()),
      _fence(watchdog._s.fence.value()),
      _attemptGeneration(watchdog._s.controller.attemptGeneration()),
      _tag(watchdog._s.selectedLocation.get()) {
  _network = watchdog._s.networkMonitor.networkTypes().listen(
      [changed = _networkChanged](const std::string&) { *changed = true; });
}

// Leaves out the network and the selected tag, which moved() adds. _hold() uses this narrower test
// after showing the notice: a network change alone must not end the hold.
bool TunnelWatchdog::Owned::userMoved() const {
  const auto& s = _watchdog._s;
  return s.fence.value() != _fence || s.controller.userActions() != _userActions ||
         s.controller.attemptGeneration() != _attemptGeneration;
}

bool TunnelWatchdog::Owned::moved() const {
  return networkChanged() || userMoved() || _watchdog._s.selectedLocation.get() != _tag;
}

TunnelWatchdog::TunnelWatchdog(Sources sources) : _s(std::move(sources)) {
  if (!_s.offlineTimer) {
    _s.offlineTimer = [&scheduler = _s.scheduler](core::Duration delay,
                                                  std::function<void()> callback) {
      return scheduler.singleShot(delay, std::move(callback));
    };
  }
  _onTicks = _s.ticks.listen([this](const core::Done&) { _checkUnawaited(); });
  _onLink = _s.networkMonitor.linkChanges().listen([this](bool up) { linkChanged(up); });
  // No change event comes for a link that was already down at the start, so the offline episode is
  // opened by hand.
  if (!_s.networkMonitor.linkUp()) linkChanged(false);
  _onStatus = _s.tunnelStatus.listen([this](const core::TunnelStatusPtr& status) {
    if (!status) return;
    if (status->state == TunnelState::connecting || status->state == TunnelState::disconnected ||
        status->state == TunnelState::error) {
      _release();
    }
  });
}

TunnelWatchdog::~TunnelWatchdog() {
  _onTicks.cancel();
  _onLink.cancel();
  _onStatus.cancel();
  dispose();
}

// Stops only the pending timer; the listeners stay, so a later link change can arm it again.
void TunnelWatchdog::dispose() { _offlineTimer.cancel(); }

void TunnelWatchdog::resumed() { _probeHeldSoon(); }

std::string TunnelWatchdog::judgedTag() {
  const std::string selected = _s.selectedLocation.get();
  if (const auto* manifest = _s.subscriptionSnapshot.get()->manifest()) {
    for (const auto& location : manifest->locations()) {
      const auto& tags = location.outboundTags;
      if (std::find(tags.begin(), tags.end(), selected) != tags.end()) return selected;
    }
  }
  return _onFallback() ? kFallbackTag : kAutoTag;
}

QCoro::Task<WatchdogOutcome> TunnelWatchdog::check() {
  // Calls during a run return idle at once. While offline they leave one rerun behind, however
  // many they were, so the timer's deadline is not lost to a run in progress.
  if (_running) {
    if (_offlineSince) _rerun = true;
    co_return WatchdogOutcome::idle;
  }
  _running = true;
  WatchdogOutcome outcome = WatchdogOutcome::idle;
  std::exception_ptr failure;
  try {
    outcome = co_await _check();
    if (outcome != WatchdogOutcome::idle) {
      _lastOutcome = outcome;
      _s.journal.info("watchdog: " + std::string(watchdogOutcomeName(outcome)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Must be false before the rerun, which would otherwise be turned away too; the failure is
  // rethrown only after both steps.
  _running = false;
  if (std::exchange(_rerun, false)) _checkUnawaited();
  if (failure) std::rethrow_exception(failure);
  co_return outcome;
}

QCoro::Task<> TunnelWatchdog::_checkUnawaited() {
  try {
    co_await check();
  } catch (const std::exception& e) {
    qDebug().noquote() << "watchdog: check failed:" << QString::fromUtf8(e.what());
  } catch (...) {
    qDebug().noquote() << "watchdog: check failed";
  }
}

QCoro::Task<WatchdogOutcome> TunnelWatchdog::_check() {
  const core::WallTime now = _now();
  const auto previousTick = std::exchange(_lastTickTime, now);
  if (_offlineSince && previousTick && now - *previousTick > kFrozenGap) {
    // The clock stood still (the computer slept): the episode starts over.
    _offlineSince = now;
    _armOffline(kOfflineDeadline);
  }
  _putCatalogRouteBack();

  // With a 30 s deadline and 12 s gone, the timer is armed for the remaining 18 s, unless one is
  // already running.
  if (const auto left = _offlineLeft(now)) {
    if (*left == core::Duration::zero()) {
      const auto outcome = co_await _offline();
      if (outcome) co_return *outcome;
    } else if (!_offlineTimer.active()) {
      _armOffline(*left);
    }
  }

  if (!_connected()) {
    _unreachableSince.reset();
    co_return WatchdogOutcome::idle;
  }
  co_await _adoptFallback();
  if (!_connected()) co_return WatchdogOutcome::idle;

  const auto& since = _s.tunnelState.get()->since;
  if (since && now - *since < kGrace) co_return WatchdogOutcome::idle;
  // While held, only some checks probe; the others just count down the skips set by _heldProbed().
  if (_s.holding.holding() && _heldSkipsLeft > 0) {
    --_heldSkipsLeft;
    co_return WatchdogOutcome::holding;
  }
  Owned guard(*this);
  const WatchdogOutcome outcome = co_await _judgeOwned(guard, now);
  guard.release();
  co_return outcome;
}

std::optional<core::Duration> TunnelWatchdog::_offlineLeft(core::WallTime now) const {
  if (!_offlineSince) return std::nullopt;
  const auto status = _s.engineStatus();
  if (!status || status->state != TunnelState::connected) return std::nullopt;
  core::WallTime start = *_offlineSince;
  // Counts from the later of the link loss and the engine's connect: lost at 10:00:00, connected
  // at 10:00:12, asked at 10:00:20 gives 8 s used.
  if (status->since && *status->since > start) start = *status->since;
  const core::Duration left = kOfflineDeadline - (now - start);
  return left > core::Duration::zero() ? left : core::Duration::zero();
}

QCoro::Task<std::optional<WatchdogOutcome>> TunnelWatchdog::_offline() {
  Owned guard(*this);
  const std::string tag = judgedTag();
  const core::PathHealthReport report = co_await _probe(tag, false);
  if (guard.moved() || !_engineConnected()) co_return WatchdogOutcome::idle;
  if (report.exits == ExitsVerdict::unreachable) {
    // The link came back during the probe, so the outage no longer counts.
    if (!_offlineSince) co_return WatchdogOutcome::unconfirmed;
    const WatchdogOutcome held = co_await _hold(guard, kOfflineReason);
    co_return held;
  }
  // The exits were not found unreachable, so _check() goes on with the usual judging.
  co_return std::nullopt;
}

void TunnelWatchdog::_armOffline(core::Duration delay) {
  _offlineTimer = _s.offlineTimer(delay, [this] { _checkUnawaited(); });
}

void TunnelWatchdog::linkChanged(bool up) {
  _offlineTimer.cancel();
  if (up) {
    _offlineSince.reset();
    _unreachableSince.reset();
    _probeHeldSoon();
    if (_s.holding.holding()) _checkUnawaited();
    return;
  }
  const core::WallTime now = _now();
  // Dates the last check from the link loss; an old tick could make the next check take the gap
  // for sleep and restart the episode.
  _lastTickTime = now;
  if (!_offlineSince) _offlineSince = now;
  _armOffline(kOfflineDeadline);
}

QCoro::Task<WatchdogOutcome> TunnelWatchdog::_judgeOwned(Owned& guard, core::WallTime now) {
  const std::string tag = judgedTag();
  if (tag == kFallbackTag) {
    const auto back = co_await _returnFromFallback(guard);
    if (back) co_return *back;
  }

  // Taken before the probe, because observe() compares it with the values afterwards.
  const ServerProbeContext context = _probeContext();
  const bool due = _proofDue(now);
  const core::PathHealthReport report = co_await _judgeTwice(tag, due);
  if (guard.moved()) co_return WatchdogOutcome::idle;
  // Set only after the guard has passed, so a dropped verdict leaves the proof due.
  if (due) _lastProofTime = now;
  _observe(report, tag, context);

  const auto status = _s.engineStatus();
  const std::optional<core::WallTime> engineSince =
      status ? status->since : std::optional<core::WallTime>();
  if (engineSince != _engineSinceSeen) _unreachableSince.reset();
  _engineSinceSeen = engineSince;

  if (report.exits == ExitsVerdict::unreachable) {
    const auto previous = std::exchange(_lastUnreachableTime, now);
    // A long silence since the last such verdict starts the run over; while held, the
    // silences are the held-probe plan's own and the run goes on.
    const bool silence = !previous || now - *previous > kUnreachableRunGap;
    if (silence && !_s.holding.holding()) _unreachableSince.reset();
    if (!_unreachableSince) _unreachableSince = now;
    // With a 30 s hold, unreachable verdicts of one run at 0 s, 15 s and 30 s give unconfirmed
    // twice and a hold on the third.
    if (now - *_unreachableSince >= kUnreachableHold) {
      const WatchdogOutcome held = co_await _hold(guard, kUnreachableReason);
      co_return held;
    }
    co_return WatchdogOutcome::unconfirmed;
  }

  _unreachableSince.reset();
  // Empty means neither verdict: such a report leads to no switch and no new hold.
  std::optional<bool> dead;
  if (report.exits == ExitsVerdict::allDead) dead = true;
  if (report.exits == ExitsVerdict::alive) dead = false;

  // A dead named server is first replaced by the automatic choice, if that proves alive with a
  // transfer; the fallback comes second and holding last.
  if (dead == true && tag != kAutoTag && tag != kFallbackTag) {
    const std::string autoTag = kAutoTag;
    const core::PathHealthReport autoReport = co_await _probe(autoTag, true);
    if (autoReport.exits == ExitsVerdict::alive && _connected() && !guard.moved()) {
      const std::optional<ConnectFailure> failure = _s.connectFailure.get();
      const QString location = QString::fromStdString(autoTag);
      co_await _s.controller.selectLocation(location);
      // The guard must learn the new tag, or moved() would take the watchdog's own switch for
      // someone else's.
      guard.setTag(autoTag);
      // Only a switch that went through counts; a refused one is judged on below.
      if (_s.connectFailure.get() == failure) co_return WatchdogOutcome::switchedToAuto;
    }
  }
  if (guard.moved()) co_return WatchdogOutcome::idle;

  if (dead == true) {
    const bool switched = co_await _switchToFallback(tag, guard);
    if (switched) co_return WatchdogOutcome::switchedToFallback;
    if (_connected() && !guard.moved()) {
      co_await _recheckAccess(now);
      const WatchdogOutcome held = co_await _hold(guard, "every exit of " + tag + " dead");
      co_return held;
    }
    co_return WatchdogOutcome::idle;
  }

  if (!_connected()) co_return WatchdogOutcome::idle;
  if (passed(report.health)) {
    _release();
    // _release() clears the notice only when it ends a hold and the automatic return is not
    // active; a proven tunnel clears it in any case.
    _s.alert.clear();
    if (_s.provenBack) _s.provenBack();
    co_return WatchdogOutcome::healthy;
  }
  if (_s.holding.holding()) _heldProbed();
  // Here alive means that exits answered and no proof was due; a due proof that did not pass, or
  // an unknown verdict, is unconfirmed.
  co_return due || !dead.has_value() ? WatchdogOutcome::unconfirmed : WatchdogOutcome::alive;
}

// Only allDead is asked again, after the confirm delay and this time with a transfer; the second
// report then replaces the first.
QCoro::Task<core::PathHealthReport> TunnelWatchdog::_judgeTwice(std::string tag, bool transfer) {
  const core::PathHealthReport first = co_await _probe(tag, transfer);
  if (first.exits != ExitsVerdict::allDead) co_return first;
  co_await _s.scheduler.sleep(_s.confirmDelay);
  const core::PathHealthReport second = co_await _probe(tag, true);
  if (second.exits == ExitsVerdict::allDead && !_connected()) {
    // A tunnel that is being torn down is never condemned.
    core::PathHealthReport unknown;
    unknown.checkedAt = _now();
    co_return unknown;
  }
  co_return second;
}

bool TunnelWatchdog::_proofDue(core::WallTime now) const {
  return _s.holding.holding() || !_lastProofTime || now - *_lastProofTime >= kProofInterval;
}

QCoro::Task<WatchdogOutcome> TunnelWatchdog::_hold(Owned& guard, std::string reason) {
  if (guard.moved() || !_engineConnected()) co_return WatchdogOutcome::idle;
  // Comes before the early return below, so a repeated hold also sets the pause before the next
  // probe.
  _heldProbed();
  const bool refused = _accessRefused();
  const bool wasHolding = _s.holding.holding();
  if (wasHolding && _lastRefused == refused) co_return WatchdogOutcome::holding;
  if (!wasHolding) _s.journal.warn("watchdog: " + reason + ", holding the tunnel");
  if (refused) _s.journal.warn("watchdog: the catalog refuses the key");
  _lastRefused = refused;
  // Set before the wait: the alert's status listener reads this flag and leaves the notice alone
  // while it is true.
  _s.holding.set(true);
  co_await _s.alert.showHeld(refused);
  if (!guard.userMoved() && _engineConnected()) co_return WatchdogOutcome::holding;
  _release();
  co_return WatchdogOutcome::idle;
}

// The last entry repeats: with three entries the fourth probe would have index 3 and gets 2.
void TunnelWatchdog::_heldProbed() {
  const auto index =
      static_cast<std::size_t>(std::min(_heldProbeCount, static_cast<int>(kHeldSkips.size()) - 1));
  _heldSkipsLeft = kHeldSkips[index];
  ++_heldProbeCount;
}

void TunnelWatchdog::_probeHeldSoon() {
  _heldSkipsLeft = 0;
  _heldProbeCount = 0;
}

void TunnelWatchdog::_release() {
  _probeHeldSoon();
  _accessBackoffStep = 0;
  _nextAccessRecheck.reset();
  _lastRefused.reset();
  if (_s.holding.holding()) {
    _s.holding.set(false);
    // While the automatic return is active, the notice is left to it.
    const bool autoReturnOwnsNotice = _s.autoReturnActive && _s.autoReturnActive();
    if (!autoReturnOwnsNotice) _s.alert.clear();
  }
}

bool TunnelWatchdog::_connected() const {
  const auto& status = _s.tunnelState.get();
  return status && status->state == TunnelState::connected;
}

// Asks the engine directly, while _connected() reads the shared state cell, which can differ from
// it.
bool TunnelWatchdog::_engineConnected() const {
  const auto status = _s.engineStatus();
  return status && status->state == TunnelState::connected;
}

bool TunnelWatchdog::_accessRefused() const {
  const auto& snapshot = _s.subscriptionSnapshot.get();
  switch (snapshot->phase()) {
    case core::SubscriptionPhase::inactive:
    case core::SubscriptionPhase::deviceLimit:
      return true;
    case core::SubscriptionPhase::rejected:
      // Other rejections do not count as a refused key; the notice then keeps the plain holding
      // texts.
      return snapshot->message() == std::optional<std::string>("not found");
    default:
      return false;
  }
}

ServerProbeContext TunnelWatchdog::_probeContext() const {
  ServerProbeContext context;
  context.manifest = _s.subscriptionSnapshot.get()->sharedManifest();
  context.tag = _s.selectedLocation.get();
  context.generation = _s.controller.attemptGeneration();
  context.fence = _s.fence.value();
  context.epoch = _s.serverUnavailable.epoch();
  return context;
}

void TunnelWatchdog::_observe(const core::PathHealthReport& report, const std::string& tag,
                              const ServerProbeContext& context) {
  _s.serverUnavailable.observe(report, tag, context);
}

QCoro::Task<core::PathHealthReport> TunnelWatchdog::_probe(std::string tag, bool transfer) {
  const core::PathHealthReport report = co_await _s.exitsProbe(std::move(tag), transfer);
  co_return report;
}

}  // namespace qox::app
