#pragma once

#include "app/container/state.h"
#include "app/feature_records/app_update.h"
#include "app/feature_records/update_phase.h"
#include "app/network/network_monitor.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_status.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// Turns changes of the app's shared state into journal lines: engine status, catalog phase,
// connectivity, update check, store update and update installation. Only the catalog line is
// written at once for the present value; the others follow changes. Lives for the whole run.
class EventJournalFeed {
 public:
  struct Sources {
    // The engine's latest published status (null before the first).
    State<core::TunnelStatusPtr>& engineStatus;
    State<core::SubscriptionSnapshotRef>& snapshot;
    NetworkMonitor& monitor;
    // The latest result of the update check (null while none has arrived).
    State<AppUpdatePtr>& appUpdate;
    State<PlayUpdatePhase>& playUpdatePhase;
    State<UpdatePhase>& updatePhase;
  };

  EventJournalFeed(core::EventJournal& journal, Sources sources);
  EventJournalFeed(const EventJournalFeed&) = delete;
  EventJournalFeed& operator=(const EventJournalFeed&) = delete;

 private:
  void onSnapshot(const core::SubscriptionSnapshotRef& snapshot);

  core::EventJournal& _journal;
  core::SubscriptionSnapshotRef _lastSnapshot;
  core::Subscription _onStatus;
  core::Subscription _onSnapshot;
  core::Subscription _onOnline;
  core::Subscription _onUpdate;
  core::Subscription _onPlay;
  core::Subscription _onFlow;
};

}  // namespace qox::app
