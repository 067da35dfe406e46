#pragma once

#include <qcoro/qcorotask.h>

#include "app/state/subscription_snapshot.h"
#include "core/runtime/event_stream.h"

namespace qox::app {

// What the app's state needs of the one subscription owner of the run: the last snapshot it
// emitted, the stream of the ones it emits from now on (delivered after the emitting step), and
// the two operations the home actions start. The subscription owner implements it.
class SubscriptionService {
 public:
  virtual ~SubscriptionService() = default;

  // The last emitted snapshot; changes synchronously at emission.
  virtual SubscriptionSnapshotPtr current() const = 0;
  virtual core::EventStream<SubscriptionSnapshotPtr>& snapshots() = 0;
  // Publishes the stored catalog and starts a fetch.
  virtual QCoro::Task<> restore() = 0;
  // Fetches the catalog again (joining a fetch under way).
  virtual QCoro::Task<> refresh() = 0;
};

}  // namespace qox::app
