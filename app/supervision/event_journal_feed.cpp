/*
 * Writes one journal line for each reported change worth noting, with the level chosen by how bad
 * the new state is. Most listeners format their line directly; snapshots pass through
 * onSnapshot(), which compares them with the one before to leave out repeats.
 */
#include "app/supervision/event_journal_feed.h"

#include <string>

namespace qox::app {
namespace {

using core::EventLevel;

bool quietPhase(const core::SubscriptionSnapshot& snapshot) {
  switch (snapshot.phase()) {
    case core::SubscriptionPhase::ready:
    case core::SubscriptionPhase::loading:
    case core::SubscriptionPhase::empty:
    case core::SubscriptionPhase::legacyPending:
      return true;
    // A deletion under way is normal; one that carries a message is journaled as a warning.
    case core::SubscriptionPhase::deleting:
      return !snapshot.message();
    default:
      return false;
  }
}

}  // namespace

EventJournalFeed::EventJournalFeed(core::EventJournal& journal, Sources sources)
    : _journal(journal) {
  _onStatus = sources.engineStatus.listen([this](const core::TunnelStatusPtr& status) {
    if (!status) return;
    std::string line = "tunnel " + std::string(core::tunnelStateName(status->state));
    if (status->error) line += ": " + *status->error;
    _journal.record(
        status->state == core::TunnelState::error ? EventLevel::error : EventLevel::info, line);
  });
  // The final argument asks for a call with the present value at once, so onSnapshot() already
  // runs inside this constructor.
  _onSnapshot = sources.snapshot.listen(
      [this](const core::SubscriptionSnapshotRef& snapshot) { onSnapshot(snapshot); }, true);
  _onOnline = sources.monitor.online().listen([this](bool online) {
    if (online) {
      _journal.info("network online");
    } else {
      _journal.warn("network offline");
    }
  });
  _onUpdate = sources.appUpdate.listen([this](const AppUpdatePtr& update) {
    if (!update) return;
    std::string line;
    // A missing release still gives a line, and the outdated mark shows that an update is required
    // though no build is offered.
    if (!update->release) {
      line = "update check: none";
      if (update->required) line += " (outdated)";
    } else {
      line = "update check: build " + std::to_string(update->release->build) + " available";
      if (update->required) line += " (required)";
    }
    _journal.info(line);
  });
  _onPlay = sources.playUpdatePhase.listen([this](PlayUpdatePhase phase) {
    _journal.record(phase == PlayUpdatePhase::failed ? EventLevel::warn : EventLevel::info,
                    "play update: " + std::string(playUpdatePhaseName(phase)));
  });
  _onFlow = sources.updatePhase.listen([this](UpdatePhase phase) {
    // Going back to idle is no event of its own and leaves no line.
    if (phase == UpdatePhase::idle) return;
    const bool bad = phase == UpdatePhase::failed || phase == UpdatePhase::rejected;
    _journal.record(bad ? EventLevel::warn : EventLevel::info,
                    "update: " + std::string(updatePhaseName(phase)));
  });
}

void EventJournalFeed::onSnapshot(const core::SubscriptionSnapshotRef& snapshot) {
  // Stored even when null, so the first snapshot after a null one is journaled even if it equals
  // the last one seen.
  const core::SubscriptionSnapshotRef previous = std::exchange(_lastSnapshot, snapshot);
  if (!snapshot) return;
  // Snapshots can differ in content that the line does not show; only phase, cache mark and
  // message decide whether a new line is due.
  if (previous && previous->phase() == snapshot->phase() &&
      previous->cached() == snapshot->cached() && previous->message() == snapshot->message()) {
    return;
  }
  std::string line = "catalog " + std::string(core::subscriptionPhaseName(snapshot->phase()));
  std::string notes;
  if (snapshot->cached()) notes = "cache";
  // A cached snapshot with the message "x" ends in "(cache; x)", an uncached one in "(x)".
  if (snapshot->message()) notes += (notes.empty() ? "" : "; ") + *snapshot->message();
  if (!notes.empty()) line += " (" + notes + ")";
  _journal.record(quietPhase(*snapshot) ? EventLevel::info : EventLevel::warn, line);
}

}  // namespace qox::app
