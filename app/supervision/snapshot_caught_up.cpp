/*
 * Compares the cell with the service's snapshot once per event-loop turn.
 */
#include "app/supervision/snapshot_caught_up.h"

#include "app/container/next_turn.h"

namespace qox::app {

namespace {
constexpr int kTurns = 10;
}

QCoro::Task<> snapshotCaughtUp(core::Scheduler& scheduler,
                               const core::SubscriptionService& service,
                               const State<core::SubscriptionSnapshotRef>& snapshot) {
  // Fixed before the first wait: if the cell moves on to a newer snapshot, the turns simply run
  // out.
  const core::SubscriptionSnapshotRef target = service.current();
  for (int turn = 0; turn < kTurns; ++turn) {
    if (snapshot.get() == target) co_return;
    co_await nextTurn(scheduler);
  }
}

}  // namespace qox::app
