/*
 * Decides from probe results whether the selected server is marked as down. Listeners on the
 * location, fence, catalog and network type drop the mark when one of them changes. A probe result
 * comes with a context taken when the probe started, and observe() compares each part of it with
 * the present before the verdict may touch the mark. Path-health reports are first copied into a
 * ServerProbeReport and then go the same way.
 */
#include "app/supervision/server_unavailable_notifier.h"

#include <algorithm>
#include <utility>

namespace qox::app {
namespace {

ServerProbeReport::Health serverHealth(core::PathHealth health) {
  switch (health) {
    case core::PathHealth::healthy:
      return ServerProbeReport::Health::healthy;
    case core::PathHealth::degraded:
      return ServerProbeReport::Health::degraded;
    case core::PathHealth::unreachable:
      return ServerProbeReport::Health::unreachable;
    case core::PathHealth::unknown:
      break;
  }
  // Reached for unknown and for a value outside the enumerators; such a health cannot clear the
  // mark.
  return ServerProbeReport::Health::unknown;
}

ServerProbeReport::Exits serverExits(core::ExitsVerdict verdict) {
  switch (verdict) {
    case core::ExitsVerdict::alive:
      return ServerProbeReport::Exits::alive;
    case core::ExitsVerdict::allDead:
      return ServerProbeReport::Exits::allDead;
    case core::ExitsVerdict::unreachable:
      return ServerProbeReport::Exits::unreachable;
    case core::ExitsVerdict::unknown:
      break;
  }
  return ServerProbeReport::Exits::unknown;
}

bool listedBySomeLocation(const core::AppManifest& manifest, const std::string& tag) {
  return std::any_of(manifest.locations().begin(), manifest.locations().end(),
                     [&](const core::Location& location) {
                       const auto& tags = location.outboundTags;
                       return std::find(tags.begin(), tags.end(), tag) != tags.end();
                     });
}

}  // namespace

ServerUnavailableNotifier::ServerUnavailableNotifier(core::Scheduler& scheduler, Sources sources)
    : _scheduler(scheduler), _sources(std::move(sources)) {
  // Taken before the listeners below, so that the first change already has a catalog to be
  // compared with.
  _lastSnapshot = _sources.snapshot.get();
  _onLocation = _sources.selectedLocation.listen([this](const std::string&) { clear(); });
  _onFence = _sources.fence.listen([this](std::int64_t) { clear(); });
  _onSnapshot = _sources.snapshot.listen([this](const core::SubscriptionSnapshotRef& next) {
    const core::SubscriptionSnapshotRef previous = std::exchange(_lastSnapshot, next);
    // Manifests are compared by identity: a catalog loaded anew drops the mark even if its content
    // is equal.
    const bool sameCatalog = next && next->phase() == core::SubscriptionPhase::ready && previous &&
                             next->sharedManifest() == previous->sharedManifest();
    if (!sameCatalog) clear();
  });
  _onNetworkType = _sources.monitor.networkTypes().listen([this](const std::string&) {
    // A probe begun before the change carries the older epoch, so observe() ignores it when it
    // ends.
    ++_epoch;
    clear();
  });
}

void ServerUnavailableNotifier::clear() {
  _timer.cancel();
  _state.set(false);
}

void ServerUnavailableNotifier::observe(const ServerProbeReport& report, const std::string& tag,
                                        const ServerProbeContext& context) {
  const core::SubscriptionSnapshotRef snapshot = _sources.snapshot.get();
  if (!snapshot || snapshot->phase() != core::SubscriptionPhase::ready) return;
  const core::TunnelStatusPtr status = _sources.engineStatus();
  if (!status || status->state != core::TunnelState::connected) return;
  if (context.generation != _sources.attemptGeneration()) return;
  if (context.fence != _sources.fence.value() || context.epoch != _epoch) return;
  if (context.tag != _sources.selectedLocation.get()) return;
  if (context.manifest != snapshot->sharedManifest()) return;
  if (!_sources.monitor.isOnline() || !context.manifest) return;

  const core::AppManifest& manifest = *context.manifest;
  // A selection that no location lists is judged as "auto".
  const std::string judged = listedBySomeLocation(manifest, context.tag) ? context.tag : "auto";
  if (tag != judged || report.selector != judged) return;
  if (!report.routedThrough) return;
  // Under "auto" the exit may be any listed tag; a named server must have carried the probe
  // itself, so a result for A that went through B is dropped.
  if (judged == "auto" ? !listedBySomeLocation(manifest, *report.routedThrough)
                       : *report.routedThrough != judged) {
    return;
  }
  const core::Duration age = _scheduler.now() - report.checkedAt;
  if (age < core::Duration::zero() || age >= kMarkLifetime) return;

  using Health = ServerProbeReport::Health;
  if (report.health == Health::healthy || report.health == Health::degraded) {
    clear();
    return;
  }
  if (report.exits == ServerProbeReport::Exits::allDead && report.directAnswered) {
    _timer.cancel();
    _state.set(true);
    // Runs from the probe, not from now: a result 12 s old leaves a mark of 18 s. The age check
    // above keeps the delay positive.
    _timer = _scheduler.singleShot(kMarkLifetime - age, [this] { clear(); });
  }
}

}  // namespace qox::app

namespace qox::app {

void ServerUnavailableNotifier::observe(const core::PathHealthReport& report,
                                        const std::string& tag, const ServerProbeContext& context) {
  // Its type selects the other overload in the last line, so this is no recursion.
  ServerProbeReport seen;
  seen.health = serverHealth(report.health);
  seen.exits = serverExits(report.exits);
  seen.selector = report.selector;
  seen.routedThrough = report.routedThrough;
  seen.directAnswered = report.directAnswered;
  seen.checkedAt = report.checkedAt;
  observe(seen, tag, context);
}

}  // namespace qox::app
