/*
 * Builds a chain of entries on demand. The service's stream fills an async cell, and a derived
 * cell turns that into the latest snapshot. Each change of the snapshot starts a new read of the
 * manifest URL from the store, while the recheck listens to the same snapshot cell. Each entry
 * first asks for those it depends on, so callers may use them in any order. The references handed
 * out are good only while this object lives.
 */
#include "app/subscription/subscription_state.h"

#include <exception>
#include <utility>

#include "app/container/unimplemented_error.h"

namespace qox::app {

using core::SubscriptionSnapshotRef;

struct SubscriptionState::Stream {
  State<AsyncValue<SubscriptionSnapshotRef>> cell;
  // Declared after the cell so that it is destroyed first; a delivery writes into the cell.
  core::Subscription deliveries;
};

struct SubscriptionState::ManifestUrl {
  State<AsyncValue<std::optional<QUrl>>> cell;
  // Raised by every read; only the newest read may set the cell.
  std::uint64_t sequence = 0;
  core::Subscription snapshots;
};

SubscriptionState::SubscriptionState(core::Scheduler& scheduler, Sources sources)
    : _scheduler(scheduler), _sources(std::move(sources)) {}

// Takes the entries down in reverse order of making, so that listeners go before the cells they
// listen to.
SubscriptionState::~SubscriptionState() {
  _legacyRecheck.reset();
  _manifestUrl.reset();
  _snapshot.reset();
  _stream.reset();
}

core::SubscriptionStore& SubscriptionState::subscriptionStoreProvider() {
  if (!_sources.store) throw UnimplementedError("subscriptionStoreProvider");
  return *_sources.store;
}

core::SubscriptionService& SubscriptionState::subscriptionServiceProvider() {
  if (!_sources.service) throw UnimplementedError("subscriptionServiceProvider");
  return *_sources.service;
}

State<AsyncValue<SubscriptionSnapshotRef>>& SubscriptionState::subscriptionProvider() {
  if (_stream) return _stream->cell;
  auto& service = subscriptionServiceProvider();
  auto stream = std::make_unique<Stream>();
  // The listener holds the cell's address, which stays valid when the unique pointer moves, since
  // the Stream itself stays in place.
  stream->deliveries =
      service.snapshots().listen([cell = &stream->cell](const SubscriptionSnapshotRef& snapshot) {
        cell->set(AsyncValue<SubscriptionSnapshotRef>::data(snapshot));
      });
  _stream = std::move(stream);
  return _stream->cell;
}

State<SubscriptionSnapshotRef>& SubscriptionState::subscriptionSnapshotProvider() {
  if (_snapshot) return _snapshot->cell();
  auto& service = subscriptionServiceProvider();
  auto& stream = subscriptionProvider();
  auto derived = std::make_unique<DerivedState<SubscriptionSnapshotRef>>([&service, &stream] {
    // Until a first delivery the cell has no value and the service's current snapshot stands in.
    // After that the delivered one is used, even if the service has already moved on.
    const auto& delivered = stream.get().value();
    return delivered ? *delivered : service.current();
  });
  derived->watch(stream);
  _snapshot = std::move(derived);
  return _snapshot->cell();
}

State<AsyncValue<std::optional<QUrl>>>& SubscriptionState::manifestUrlProvider() {
  if (_manifestUrl) return _manifestUrl->cell;
  auto& snapshot = subscriptionSnapshotProvider();
  // Called only for its error: a missing store must fail before the entry is kept, or the next
  // call would return a cell that was never read into.
  subscriptionStoreProvider();
  _manifestUrl = std::make_shared<ManifestUrl>();
  _manifestUrl->snapshots = snapshot.listen([this](const SubscriptionSnapshotRef&) {
    auto& cell = _manifestUrl->cell;
    // Marked before the read starts, because a read that finishes without suspending sets its
    // result at once and must have the last word.
    cell.set(cell.get().reloading());
    _startUrlRead();
  });
  _startUrlRead();
  return _manifestUrl->cell;
}

void SubscriptionState::_startUrlRead() {
  // If a snapshot changes during read 1, read 2 raises the sequence to 2; read 1 then finds 2
  // instead of its own 1 and is dropped, whichever ends first.
  const std::uint64_t sequence = ++_manifestUrl->sequence;
  _readUrl(_sources.store, _manifestUrl, sequence);
}

// Started without an awaiter; the outcome goes to the cell unless a newer read began or the
// state has gone.
QCoro::Task<> SubscriptionState::_readUrl(std::shared_ptr<core::SubscriptionStore> store,
                                          std::weak_ptr<ManifestUrl> entry,
                                          std::uint64_t sequence) {
  std::optional<QUrl> url;
  std::exception_ptr error;
  try {
    url = co_await core::readManifestUrl(*store);
  } catch (...) {
    error = std::current_exception();
  }
  // The state may have gone during the await, so the entry is held only weakly. The store is a
  // shared pointer of the coroutine's own and lasts through the read.
  const auto alive = entry.lock();
  if (!alive || alive->sequence != sequence) co_return;
  auto& cell = alive->cell;
  if (error) {
    // The failure carries along the value the cell held before.
    cell.set(AsyncValue<std::optional<QUrl>>::failure(error, cell.get().value()));
  } else {
    cell.set(AsyncValue<std::optional<QUrl>>::data(std::move(url)));
  }
}

core::Duration SubscriptionState::legacyRecheckIntervalProvider() const {
  return _sources.legacyRecheckInterval.value_or(kLegacyRecheckInterval);
}

LegacyRecheck& SubscriptionState::legacyRecheckProvider() {
  if (_legacyRecheck) return *_legacyRecheck;
  // Checked first, because the recheck is handed the shared pointer itself and uses it without a
  // null test.
  subscriptionServiceProvider();
  auto& snapshot = subscriptionSnapshotProvider();
  LegacyRecheck::MonitorAccess monitor = _sources.networkMonitor;
  if (!monitor) {
    // The recheck calls this while being constructed, so the error reaches the caller and no
    // recheck is kept.
    monitor = []() -> NetworkMonitor& { throw UnimplementedError("networkMonitorProvider"); };
  }
  _legacyRecheck = std::make_unique<LegacyRecheck>(
      _scheduler, _sources.service, snapshot, std::move(monitor), legacyRecheckIntervalProvider());
  return *_legacyRecheck;
}

}  // namespace qox::app
