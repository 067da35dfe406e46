// The parts of the watchdog that change the route of a connected tunnel: the backup route
// "auto-fallback" and the access recheck over a catalog route outside the tunnel.

#include <QDebug>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/supervision/snapshot_caught_up.h"
#include "app/supervision/tunnel_watchdog.h"
#include "core/profile/profile_builder.h"
#include "core/profile/profile_rejected.h"

namespace qox::app {

// Validates the current manifest on every call; a missing manifest or a rejected profile counts as
// no backup route.
bool TunnelWatchdog::_fallbackOffered() const {
  const auto* manifest = _s.subscriptionSnapshot.get()->manifest();
  if (manifest == nullptr) return false;
  try {
    return core::ProfileBuilder::validate(*manifest).hasOutbound(kFallbackTag);
  } catch (const core::ProfileRejected&) {
    return false;
  }
}

// Not a pure query: the mark holds only for the attempt that set it and while the notifier is
// still raised. The notifier can lower itself, so a stale mark is dropped here.
bool TunnelWatchdog::_onFallback() {
  if (!_fallbackGeneration) return false;
  if (*_fallbackGeneration == _s.controller.attemptGeneration() && _s.fallback.onBackupRoute())
    return true;
  _leaveFallback();
  return false;
}

void TunnelWatchdog::_leaveFallback() {
  _fallbackGeneration.reset();
  _s.fallback.set(false);
}

// Returns true only once the selector has moved. Only "auto" gives way, so a location the user
// picked is not replaced here.
QCoro::Task<bool> TunnelWatchdog::_switchToFallback(std::string tag, Owned& guard) {
  if (tag != kAutoTag || !_fallbackOffered()) co_return false;
  const std::string fallbackTag = kFallbackTag;
  const core::PathHealthReport report = co_await _probe(fallbackTag, false);
  // The probe suspended, so the connection and the guard are checked again before the selector is
  // touched; a choice the user made meanwhile must win.
  if (report.exits != core::ExitsVerdict::alive || !_connected() || guard.moved()) co_return false;
  const QString target = QString::fromStdString(fallbackTag);
  const bool selected = co_await _s.controller.selectInPlace(target);
  if (!selected) co_return false;
  _fallbackGeneration = _s.controller.attemptGeneration();
  _s.fallback.set(true);
  _s.serverUnavailable.clear();
  _s.journal.warn("watchdog: every Reality exit dead, on the backup route");
  co_return true;
}

// Needs two alive probes of "auto", confirmDelay apart. An empty result means the tunnel stays on
// the backup route; idle means the judgement no longer applies.
QCoro::Task<std::optional<WatchdogOutcome>> TunnelWatchdog::_returnFromFallback(Owned& guard) {
  const std::string autoTag = kAutoTag;
  for (int probe = 0; probe < 2; ++probe) {
    if (probe > 0) co_await _s.scheduler.sleep(_s.confirmDelay);
    const core::PathHealthReport report = co_await _probe(autoTag, false);
    // Tested before the verdict, so an answer gathered across a network change or user action
    // counts neither for nor against "auto".
    if (guard.networkChanged() || guard.userMoved() || _s.selectedLocation.get() != guard.tag() ||
        !_connected()) {
      co_return WatchdogOutcome::idle;
    }
    if (report.exits != core::ExitsVerdict::alive) co_return std::nullopt;
  }
  const QString target = QString::fromStdString(autoTag);
  const bool selected = co_await _s.controller.selectInPlace(target);
  if (!selected) co_return std::nullopt;
  _leaveFallback();
  _s.journal.info("watchdog: a Reality exit is back, off the backup route");
  // The selector has already moved, so the backup mark is cleared even if the guard moved; only
  // the reported outcome differs.
  co_return guard.moved() ? WatchdogOutcome::idle : WatchdogOutcome::returnedFromFallback;
}

QCoro::Task<> TunnelWatchdog::_adoptFallback() {
  const std::uint64_t generation = _s.controller.attemptGeneration();
  // Each attempt is settled once. Without a manifest nothing is recorded, so a later call looks
  // again.
  if (_adoptedGeneration == generation || _s.subscriptionSnapshot.get()->manifest() == nullptr)
    co_return;
  if (_onFallback() || judgedTag() != kAutoTag || !_fallbackOffered()) {
    _adoptedGeneration = generation;
    co_return;
  }
  const std::optional<std::string> choice = co_await _s.selectorNow();
  // Without an answer, or when the tunnel moved on meanwhile, the next tick asks again.
  if (!choice || !_connected() || _s.controller.attemptGeneration() != generation ||
      judgedTag() != kAutoTag) {
    co_return;
  }
  _adoptedGeneration = generation;
  // The mark is tested again because it may have been set while the selector was being asked.
  if (*choice == kFallbackTag && !_fallbackGeneration) {
    _fallbackGeneration = generation;
    _s.fallback.set(true);
    _s.journal.info("watchdog: found the tunnel on the backup route");
  }
}

QCoro::Task<> TunnelWatchdog::_recheckAccess(core::WallTime now) {
  if (_nextAccessRecheck && now < *_nextAccessRecheck) co_return;
  // Steps 0 to 3 give 300, 600 and 1200 s, then 300 * 8 = 2400 s, cut to 1800 s. The clamp also
  // bounds the shift as the counter grows.
  const int step = std::clamp(_accessBackoffStep, 0, 3);
  const core::Duration wait = std::min(kRecheckBase * (1 << step), kRecheckLongest);
  ++_accessBackoffStep;
  _nextAccessRecheck = now + wait;

  // A put-back still in flight could land after the move to direct and undo it, so it is waited
  // for. The local pointer keeps this switch alive if a newer one replaces the member.
  const std::shared_ptr<CatalogSwitch> pending = _pendingCatalogSwitch;
  if (!pending->done) {
    pending->waiter = std::make_shared<core::OneShot<core::Done>>(_s.scheduler);
    const auto waiter = pending->waiter;
    co_await waiter->wait();
  }

  const bool direct = co_await _s.catalogRoute(true);
  if (!direct) _s.journal.warn("watchdog: the catalog route did not move to direct");
  try {
    co_await _s.subscriptionService.refresh(_s.refreshBudget);
    co_await snapshotCaughtUp(_s.scheduler, _s.subscriptionService, _s.subscriptionSnapshot);
  } catch (...) {
    // A refresh that failed or ran out of budget leaves the snapshot as it was.
  }
  const bool back = co_await _s.catalogRoute(false);
  if (!back) {
    // Forgetting the generation lets _putCatalogRouteBack try again within the same attempt.
    _catalogRouteGeneration.reset();
    _s.journal.warn("watchdog: the catalog route did not move back");
  }
}

void TunnelWatchdog::_putCatalogRouteBack() {
  const std::uint64_t generation = _s.controller.attemptGeneration();
  if (!_connected() || _catalogRouteGeneration == generation) return;
  auto pending = std::make_shared<CatalogSwitch>();
  _pendingCatalogSwitch = pending;
  // Not awaited: the task runs on by itself, and _recheckAccess learns of its end through the
  // shared switch.
  _putBack(generation, std::move(pending));
}

QCoro::Task<> TunnelWatchdog::_putBack(std::uint64_t generation,
                                       std::shared_ptr<CatalogSwitch> pending) {
  bool moved = false;
  try {
    moved = co_await _s.catalogRoute(false);
  } catch (const std::exception& e) {
    qDebug().noquote() << "watchdog: catalog route failed:" << QString::fromUtf8(e.what());
  }
  if (moved) _catalogRouteGeneration = generation;
  // Reached after a caught failure too; otherwise _recheckAccess would wait forever. Only a
  // successful move records the generation.
  pending->done = true;
  if (pending->waiter) pending->waiter->setValue(core::Done{});
}

}  // namespace qox::app
