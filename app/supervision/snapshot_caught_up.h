#pragma once

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// The app's snapshot cell follows the provider's snapshot stream and can lag behind the
// provider's current snapshot. Waits, at most 10 turns of the event loop, until the cell holds
// the very snapshot that was current when it was called; then returns either way.
QCoro::Task<> snapshotCaughtUp(core::Scheduler& scheduler,
                               const core::SubscriptionService& service,
                               const State<core::SubscriptionSnapshotRef>& snapshot);

}  // namespace qox::app
