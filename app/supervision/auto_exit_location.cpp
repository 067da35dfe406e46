/*
 * Follows which exit the automatic selector uses and publishes the matching catalog location. A
 * change of tunnel state, snapshot or fallback and the recheck timer all lead to evaluate(), which
 * voids the question before it and then either clears the value or starts ask(). ask() turns the
 * answered tag into a location and arms the next timer.
 */
#include "app/supervision/auto_exit_location.h"

#include <algorithm>
#include <utility>

namespace qox::app {

AutoExitLocation::AutoExitLocation(core::Scheduler& scheduler,
                                   State<core::TunnelStatusPtr>& tunnelState,
                                   State<core::SubscriptionSnapshotRef>& snapshot,
                                   WatchdogFallbackNotifier& fallback, CurrentExitProbe probe)
    : _scheduler(scheduler),
      _tunnelState(tunnelState),
      _snapshot(snapshot),
      _fallback(fallback),
      _probe(std::move(probe)) {
  _onState = _tunnelState.listen([this](const auto&) { evaluate(); });
  _onSnapshot = _snapshot.listen([this](const auto&) { evaluate(); });
  _onFallback = _fallback.listen([this](bool) { evaluate(); });
  evaluate();
}

AutoExitLocation::~AutoExitLocation() { *_alive = false; }

void AutoExitLocation::evaluate() {
  // A question still suspended holds an older number and drops its answer when it resumes.
  ++_generation;
  _timer.cancel();
  _loading = false;
  const core::TunnelStatusPtr status = _tunnelState.get();
  if (!status || status->state != core::TunnelState::connected) {
    _value.set(std::nullopt);
    return;
  }
  const core::SubscriptionSnapshotRef snapshot = _snapshot.get();
  if (!snapshot || !snapshot->sharedManifest() || snapshot->sharedManifest()->locations().empty()) {
    _value.set(std::nullopt);
    return;
  }
  const std::string tag = _fallback.onBackupRoute() ? "auto-fallback" : "auto";
  // The previous value stays published during the question, so a recheck does not blank it.
  _loading = true;
  ask(_generation, snapshot->sharedManifest(), tag, _probe);
}

QCoro::Task<> AutoExitLocation::ask(std::uint64_t generation,
                                    std::shared_ptr<const core::AppManifest> manifest,
                                    std::string tag, CurrentExitProbe probe) {
  const std::weak_ptr<bool> alive = _alive;
  std::optional<std::string> leaf;
  try {
    auto asking = probe(tag);
    leaf = co_await asking;
  } catch (...) {
    leaf.reset();  // a failed question counts as no answer
  }
  const auto still = alive.lock();
  // The lifetime test comes first, because _generation may be read only while the object exists.
  if (!still || !*still || generation != _generation) co_return;

  std::optional<core::Location> result;
  if (leaf) {
    const auto& locations = manifest->locations();
    // The first location in catalog order wins when several list the same tag.
    const auto found = std::find_if(locations.begin(), locations.end(), [&](const auto& l) {
      return std::find(l.outboundTags.begin(), l.outboundTags.end(), *leaf) != l.outboundTags.end();
    });
    if (found != locations.end()) result = *found;
  }
  _loading = false;
  _timer = _scheduler.singleShot(result ? kRecheckFound : kRecheckNone, [this] { evaluate(); });
  _value.set(std::move(result));
}

}  // namespace qox::app
