// The provider's state, emissions, serial lock, record reading, floor, judging and writes.

#include "core/subscription/subscription_provider.h"

#include "core/catalog/manifest_format_exception.h"
#include "core/catalog/singbox_compatibility.h"
#include "core/manifest/manifest_urls.h"
#include "core/manifest/signed_manifest_refused.h"
#include "core/profile/profile_builder.h"
#include "core/subscription/subscription_store_conflict.h"

namespace qox::core {

// Keeps the serial lock for the scope it lives in.
class SubscriptionProvider::Hold {
 public:
  // Takes nothing itself: _acquire must have completed first, because the destructor releases
  // unconditionally.
  explicit Hold(SubscriptionProvider& provider) : _provider(provider) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // Runs when the body throws as well as on co_return, so a failed store call cannot leave the
  // lock taken.
  ~Hold() { _provider._release(); }

 private:
  SubscriptionProvider& _provider;
};

SubscriptionProvider::SubscriptionProvider(ManifestClient& client, SubscriptionStore& store,
                                           Scheduler& scheduler)
    : _client(client),
      _store(store),
      _scheduler(scheduler),
      _bases(manifestBases()),
      _snapshots(scheduler) {
  _hourly = _scheduler.periodic(kRefreshInterval, [this] { _refreshUnawaited(); });
}

// --- Emission ---------------------------------------------------------------------------------

void SubscriptionProvider::_emit(SubscriptionSnapshotRef snapshot) {
  // Set before publishing, so a listener that reads current() during delivery finds this snapshot
  // or a later one.
  _current = snapshot;
  _snapshots.publish(std::move(snapshot));
}

SubscriptionSnapshotRef SubscriptionProvider::_withCached(
    SubscriptionPhase phase, std::optional<std::string> message) const {
  const bool shown = _current->manifest() != nullptr;
  return SubscriptionSnapshot::make(phase, _current->sharedManifest(), std::move(message), shown);
}

// Keeps the manifest on show, with its cached flag, while the fetch runs.
void SubscriptionProvider::_emitLoading() {
  _emit(SubscriptionSnapshot::make(SubscriptionPhase::loading, _current->sharedManifest(),
                                   std::nullopt, _current->cached()));
}

void SubscriptionProvider::_adoptShown(const std::optional<ManifestOk>& ok) {
  if (ok) {
    _emit(SubscriptionSnapshot::make(SubscriptionPhase::ready, ok->manifest, std::nullopt, true));
  } else {
    _emit(SubscriptionSnapshot::loading());
  }
}

void SubscriptionProvider::_showAdopted(const std::optional<SubscriptionRecord>& record,
                                        const std::optional<ManifestOk>& ok,
                                        std::uint64_t generation) {
  if (!record || record->as<NoSubscription>()) {
    _emit(SubscriptionSnapshot::empty());
    return;
  }
  _adoptShown(ok);
  if (ok) return;
  // Nothing of the adopted record can be shown: fetch it, unless the generation moves first.
  auto refreshIfCurrent = [this, generation] {
    // Tested when the callback runs, not when it is queued: a forget or import commit in between
    // makes it do nothing.
    if (_generation == generation) _refreshUnawaited();
  };
  // A refresh asked for now would only join the running one, so it is put off until that flight
  // ends.
  if (_inFlight) {
    _inFlight->whenDone.push_back(std::move(refreshIfCurrent));
  } else {
    _scheduler.post(std::move(refreshIfCurrent));
  }
}

void SubscriptionProvider::_emitStorageFailure(const std::string& text) {
  // With no known record, the next _readRecordNoting drops the floor and times and _hydrateFloor
  // can rebuild them from what is stored.
  _lastRecord.reset();
  _emit(_withCached(SubscriptionPhase::storageFailure, text));
}

void SubscriptionProvider::_emitInsecureUrl() {
  _emit(_withCached(SubscriptionPhase::unreachable, kInsecureStoredLink));
}

// --- Memory -----------------------------------------------------------------------------------

std::uint64_t SubscriptionProvider::_newGeneration() {
  // Detaches the old flight so that the next refresh starts its own instead of joining work whose
  // result will be dropped.
  _inFlight.reset();
  return ++_generation;
}

void SubscriptionProvider::_dropMemory() {
  _acceptedVersion.reset();
  _issuedAt.reset();
  _expiresAt.reset();
  _fetchedAt.reset();
}

// Makes no comparison: the verified version replaces the floor even when it is older or absent, so
// _isOlderThanAccepted has to be asked beforehand.
void SubscriptionProvider::_accept(const Verified& verified) {
  _acceptedVersion = verified.version;
  _issuedAt = verified.issuedAt;
  _expiresAt = verified.expiresAt;
}

bool SubscriptionProvider::_isOlderThanAccepted(
    const std::optional<CatalogVersion>& version) const {
  // False when either version is missing, so a catalog without a version never counts as older
  // here.
  return version && _acceptedVersion && version->isOlderThan(*_acceptedVersion);
}

std::optional<ManifestOk> SubscriptionProvider::_decodeQuiet(const std::string& text) const {
  try {
    return _client.decodeCached(text);
  } catch (...) {
    // A stored body that no longer decodes counts as nothing to show instead of failing the whole
    // read.
    return std::nullopt;
  }
}

// Compares only kind and URL. Two ActiveSubscription records with the same URL but different
// catalog bodies are the same identity; a pending link and an active subscription for one URL are
// not.
bool SubscriptionProvider::_sameIdentity(const std::optional<SubscriptionRecord>& a,
                                         const std::optional<SubscriptionRecord>& b) {
  if (!a || !b) return !a && !b;
  if (a->kind().index() != b->kind().index()) return false;
  const auto urlA = a->url();
  const auto urlB = b->url();
  if (!urlA || !urlB) return !urlA && !urlB;
  return urlA->toEncoded() == urlB->toEncoded();
}

// --- Serial lock and generations --------------------------------------------------------------

QCoro::Task<> SubscriptionProvider::_acquire() {
  if (!_locked) {
    _locked = true;
    co_return;
  }
  auto turn = std::make_shared<OneShot<Done>>(_scheduler);
  _lockQueue.push_back(turn);
  // The holder hands the lock over on release; it stays taken meanwhile.
  co_await turn->wait();
}

void SubscriptionProvider::_release() {
  if (_lockQueue.empty()) {
    _locked = false;
    return;
  }
  // First come, first served: if A holds the lock while B and C wait, A's release wakes B, and a
  // newcomer D queues behind C because _locked never turned false.
  auto next = std::move(_lockQueue.front());
  _lockQueue.pop_front();
  next->setValue(Done{});
}

// The lock is not reentrant: a body that awaits _serialized, _owned or _commitImport would wait
// for itself forever.
QCoro::Task<> SubscriptionProvider::_serialized(Body body) {
  co_await _acquire();
  Hold hold(*this);
  co_await body();
}

QCoro::Task<bool> SubscriptionProvider::_owned(std::uint64_t generation, Body body) {
  co_await _acquire();
  Hold hold(*this);
  // Checked after the wait, since the generation may have moved while this call was queued. False
  // therefore means either that the body never ran or that it was overtaken while running.
  if (_generation != generation) co_return false;
  co_await body();
  co_return _generation == generation;
}

QCoro::Task<bool> SubscriptionProvider::_commitImport(std::uint64_t sequence,
                                                      std::uint64_t generation, Body body,
                                                      bool keepGeneration) {
  co_await _acquire();
  Hold hold(*this);
  if (_importSequence != sequence || _generation != generation) co_return false;
  // Advanced before the body's first suspension. If the import began under generation 4, this
  // makes it 5, work queued under 4 is turned away by _owned, and the result is true only if 5
  // still stands after the body. A body that throws leaves the generation advanced.
  if (!keepGeneration) _newGeneration();
  const std::uint64_t inForce = _generation;
  co_await body();
  co_return _generation == inForce;
}

// --- Records and the floor --------------------------------------------------------------------

QCoro::Task<SubscriptionProvider::Read> SubscriptionProvider::_readRecordNoting() {
  // Copied before the read overwrites _lastRecord. If the read throws, neither the record nor the
  // memory has changed.
  const std::optional<SubscriptionRecord> previous = _lastRecord;
  Read read;
  read.record = co_await _store.readRecord();
  _lastRecord = read.record;
  // With no earlier record to compare, a manifest already on show is what marks the read as
  // foreign. An empty store also leaves _lastRecord empty, so it looks the same as one not yet
  // read.
  read.foreign = previous ? read.record != previous : _current->manifest() != nullptr;
  if (read.foreign || !previous) _dropMemory();
  co_return read;
}

std::optional<ManifestOk> SubscriptionProvider::_hydrateFloor(
    const std::optional<SubscriptionRecord>& record) {
  std::optional<ManifestOk> ok;
  std::optional<CatalogVersion> candidate;
  if (const auto* active = record ? record->as<ActiveSubscription>() : nullptr) {
    ok = _decodeQuiet(active->raw);
    // The version inside the stored body wins; the floor saved beside it serves when the body does
    // not decode or carries no version.
    candidate = ok && ok->version ? ok->version : active->floor;
  } else if (const auto* legacy = record ? record->as<LegacySubscription>() : nullptr) {
    if (legacy->candidate) {
      ok = _decodeQuiet(*legacy->candidate);
      if (ok) candidate = ok->version;
    }
  }
  if (candidate) {
    // Within one catalogId the floor never moves back: a newer accepted version survives reading
    // an older stored one. A different catalogId replaces it whatever the order.
    const bool keep = _acceptedVersion && _acceptedVersion->catalogId == candidate->catalogId &&
                      !_acceptedVersion->isOlderThan(*candidate);
    if (!keep) {
      _acceptedVersion = candidate;
      // Replaced together with the floor, and emptied if the body did not decode, so times of the
      // previous catalog are not paired with the new version.
      _issuedAt = ok ? ok->issuedAt : std::nullopt;
      _expiresAt = ok ? ok->expiresAt : std::nullopt;
    }
  }
  return ok;
}

// --- Judging ----------------------------------------------------------------------------------

SubscriptionProvider::Judgment SubscriptionProvider::_judge(const ManifestResult& result,
                                                            bool importing) const {
  using Phase = SubscriptionPhase;
  if (const auto* ok = std::get_if<ManifestOk>(&result)) {
    if (auto refusal = checkCompatibility(ok->manifest.profile().singboxVersion())) {
      // Carries no manifest, unlike the profile rejection below, which keeps the one on show.
      return SubscriptionSnapshot::make(Phase::unreachable, std::nullopt, std::move(*refusal));
    }
    try {
      ProfileBuilder::validate(ok->manifest);
    } catch (const ProfileRejected& rejected) {
      return _withCached(Phase::rejected, rejected.message());
    }
    return Verified{ok->manifest, ok->raw, ok->version, ok->issuedAt, ok->expiresAt};
  }
  if (std::holds_alternative<ManifestInactive>(result)) {
    return _withCached(Phase::inactive, std::nullopt);
  }
  if (std::holds_alternative<ManifestNotFound>(result)) {
    return _withCached(Phase::rejected, "not found");
  }
  if (std::holds_alternative<ManifestDeviceLimit>(result)) {
    return _withCached(Phase::deviceLimit, std::nullopt);
  }
  // Whatever was not handled above must be a ManifestFailure; otherwise std::get throws
  // std::bad_variant_access.
  const auto& failure = std::get<ManifestFailure>(result);
  if (failure.as<SignedManifestRefused>()) return _withCached(Phase::unreachable, failure.text());
  if (failure.as<ManifestFormatException>()) return _withCached(Phase::rejected, failure.text());
  // During an import the manifest on show belongs to another link, so it is left out. A refresh
  // keeps it as ready, with the failure as its message.
  if (importing || !_current->manifest()) {
    return SubscriptionSnapshot::make(Phase::unreachable, std::nullopt, failure.text());
  }
  return SubscriptionSnapshot::make(Phase::ready, _current->sharedManifest(), failure.text(), true);
}

// --- Writing ----------------------------------------------------------------------------------

QCoro::Task<> SubscriptionProvider::_replace(SubscriptionRecord::Kind record, bool conditional,
                                             bool readBack) {
  const std::optional<std::int64_t> lastRevision =
      _lastRecord ? std::optional<std::int64_t>(_lastRecord->revision()) : std::nullopt;
  // One past the last known revision: 6 gives 7, and no known record gives 1.
  const SubscriptionRecord target(lastRevision.value_or(0) + 1, std::move(record));
  std::exception_ptr failure;
  std::optional<SubscriptionRecord> written;
  try {
    if (conditional) {
      co_await _store.replaceRecordIf(target, lastRevision);
      written = target;
    } else {
      SubscriptionRecord result = co_await _store.replaceRecordNext(target);
      // The store's returned record, not target, becomes the known one.
      written = std::move(result);
    }
  } catch (const SubscriptionStoreConflict&) {
    throw;  // the caller re-reads
  } catch (...) {
    // A coroutine cannot co_await inside a catch handler, so the error is kept and the read-back
    // happens after it.
    failure = std::current_exception();
  }
  if (!failure) {
    _lastRecord = std::move(written);
    co_return;
  }
  if (!readBack) std::rethrow_exception(failure);

  // Whether the write took place cannot be told from the error: look.
  std::optional<SubscriptionRecord> stored;
  try {
    stored = co_await _store.readRecord();
  } catch (...) {
    // The snapshot shows the write's error, while the rethrow below raises the read's.
    _disown(_textOf(failure));
    throw;
  }
  // The write did land despite its error, so it counts as success.
  if (stored == target) {
    _lastRecord = target;
    co_return;
  }
  // If the store still holds the known record, nothing was written and the memory stays valid.
  // Anything else there makes it void. Both ways the caller gets the write's error.
  if (stored != _lastRecord) _disown(_textOf(failure));
  std::rethrow_exception(failure);
}

void SubscriptionProvider::_disown(const std::string& text) {
  _lastRecord.reset();
  _acceptedVersion.reset();
  _issuedAt.reset();
  _expiresAt.reset();
  _emit(SubscriptionSnapshot::make(SubscriptionPhase::unreachable, std::nullopt, text));
}

// --- Errors -----------------------------------------------------------------------------------

std::string SubscriptionProvider::_textOf(std::exception_ptr error) {
  return captureManifestError(std::move(error))->text();
}

}  // namespace qox::core
