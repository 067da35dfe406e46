// Fetching with mirrors, refresh, restore, forget and freshness.

#include "core/catalog/catalog_freshness_policy.h"
#include "core/catalog/manifest_format_exception.h"
#include "core/manifest/manifest_urls.h"
#include "core/manifest/signed_manifest_refused.h"
#include "core/runtime/with_timeout.h"
#include "core/subscription/subscription_provider.h"
#include "core/subscription/subscription_store_conflict.h"
#include "core/subscription/unsigned_not_found.h"
#include "core/subscription/unsigned_refusal.h"

namespace qox::core {
namespace {

bool carriesSignedRefusal(const ManifestResult& result) {
  const auto* failure = std::get_if<ManifestFailure>(&result);
  return failure && failure->as<SignedManifestRefused>();
}

// Compares the encoded text. A missing stored URL matches nothing.
bool sameUrl(const std::optional<QUrl>& a, const QUrl& b) {
  return a && a->toEncoded() == b.toEncoded();
}

// Runs a task nobody awaits to its end; what it raises has nowhere to go and is dropped.
QCoro::Task<> unawaited(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

// --- One fetch and the mirrors ----------------------------------------------------------------

QCoro::Task<ManifestResult> SubscriptionProvider::_tryFetch(QUrl url, FetchDeadline* deadline) {
  // Every exception from the client becomes a ManifestFailure, so _fetchWithMirrors can move on to
  // the next address without handling exceptions itself.
  std::optional<ManifestResult> result;
  try {
    result.emplace(co_await _client.fetch(url, deadline));
  } catch (...) {
    result.emplace(ManifestFailure{captureManifestError(std::current_exception())});
  }
  // Read after the fetch, so the answer is checked against the snapshot that is current now, not
  // the one at the start. Nothing suspends after this point, so the reference cannot go stale.
  const auto& shown = _current->manifest();
  if (const auto* inactive = std::get_if<ManifestInactive>(&*result)) {
    // Once the shown manifest says its refusals are signed, an inactive answer with no believable
    // signing time is turned into a failure. Without such a manifest the answer is passed on
    // unchanged. The not-found branch below follows the same rule with its own flag.
    if (shown && shown->signedRefusals() && !_believed(inactive->signedAt)) {
      result.emplace(ManifestFailure{std::make_shared<UnsignedRefusal>()});
    }
  } else if (const auto* notFound = std::get_if<ManifestNotFound>(&*result)) {
    if (shown && shown->signedNotFound() && !_believed(notFound->signedAt)) {
      result.emplace(ManifestFailure{std::make_shared<UnsignedNotFound>()});
    }
  }
  co_return std::move(*result);
}

// A signing time counts when it is not before the accepted catalog's issue time. With an issue
// time of 10:00, 10:00 passes and 09:59 does not. With no accepted issue time, any signing time
// passes; a missing one never does.
bool SubscriptionProvider::_believed(const std::optional<WallTime>& signedAt) const {
  if (!signedAt) return false;
  if (!_issuedAt) return true;
  return *signedAt >= *_issuedAt;
}

// The shown manifest's own sources come first, then the built-in _bases that are not yet listed,
// compared by encoded text. Sources A, B and bases B, C give A, B, C. The order matters because
// _fetchWithMirrors takes the first usable answer.
QList<QUrl> SubscriptionProvider::_sourceBases() const {
  QList<QUrl> bases;
  if (const auto& shown = _current->manifest()) {
    for (const std::string& source : shown->sources()) {
      bases.append(QUrl(QString::fromStdString(source)));
    }
  }
  for (const QUrl& base : _bases) {
    const bool listed = std::any_of(bases.begin(), bases.end(), [&](const QUrl& known) {
      return known.toEncoded() == base.toEncoded();
    });
    if (!listed) bases.append(base);
  }
  return bases;
}

// True only for a good answer whose version is older than the floor. An equal version, a missing
// version or a missing floor is not below.
bool SubscriptionProvider::_isBelow(const ManifestResult& result,
                                    const std::optional<CatalogVersion>& floor) {
  const auto* ok = std::get_if<ManifestOk>(&result);
  return floor && ok && ok->version && ok->version->isOlderThan(*floor);
}

// Any failure except a ManifestFormatException counts as transport. A format failure is therefore
// treated as a real answer and does not by itself send the fetch on to the mirrors.
bool SubscriptionProvider::_isTransportFailure(const ManifestResult& result) {
  const auto* failure = std::get_if<ManifestFailure>(&result);
  return failure && !failure->as<ManifestFormatException>();
}

// Asks the primary URL first and the mirrors in turn only if that answer is a transport failure, a
// signed refusal or below the floor. One deadline, made only when a budget is given, covers all
// the attempts together.
QCoro::Task<ManifestResult> SubscriptionProvider::_fetchWithMirrors(
    QUrl url, std::optional<Duration> budget, std::optional<CatalogVersion> floor) {
  std::unique_ptr<FetchDeadline> deadline;
  if (budget) deadline = std::make_unique<FetchDeadline>(_scheduler, *budget);
  // Cancels the deadline on every way out, including an exception. It is declared after the
  // deadline, so it is destroyed first, while the pointer is still valid.
  struct Cancel {
    FetchDeadline* deadline;
    ~Cancel() {
      if (deadline) deadline->cancel();
    }
  } cancel{deadline.get()};

  ManifestResult primary = co_await _tryFetch(url, deadline.get());
  if (!_isTransportFailure(primary) && !carriesSignedRefusal(primary) &&
      !_isBelow(primary, floor)) {
    co_return primary;
  }
  std::optional<ManifestResult> kept;
  for (const QUrl& mirror : alternateManifestUrls(url, _sourceBases())) {
    if (deadline && deadline->expired()) break;
    ManifestResult answer = co_await _tryFetch(mirror, deadline.get());
    if (_isTransportFailure(answer) || _isBelow(answer, floor)) continue;
    if (carriesSignedRefusal(answer)) {
      // The first signed refusal is kept while later mirrors may still give a usable answer. If
      // the primary times out, mirror 1 refuses and mirror 2 succeeds, mirror 2 wins; if mirror 2
      // fails too, the refusal from mirror 1 is returned.
      if (!kept) kept.emplace(std::move(answer));
      continue;
    }
    co_return answer;
  }
  // With no refusal kept, the primary answer is returned even if it failed or is below the floor.
  // The caller then judges it.
  co_return kept ? std::move(*kept) : std::move(primary);
}

// --- Refresh ----------------------------------------------------------------------------------

QCoro::Task<> SubscriptionProvider::refresh(std::optional<Duration> budget) {
  // A running flight is joined instead of starting a second fetch. The budget then limits only
  // this caller's wait; the flight keeps the budget it was started with.
  if (auto flight = _inFlight) {
    if (!budget) {
      co_await _join(std::move(flight));
    } else {
      co_await withTimeout(_scheduler, _join(std::move(flight)), *budget, kJoinTimeout);
    }
    co_return;
  }
  const std::uint64_t generation = _generation;
  auto flight = _startFetch([this, generation, budget] { return _doRefresh(generation, budget); });
  co_await _join(std::move(flight));
}

std::shared_ptr<SubscriptionProvider::Flight> SubscriptionProvider::_startFetch(Body work) {
  auto flight = std::make_shared<Flight>();
  // Set before _fly is called, because a QCoro task starts running at once and may finish before
  // the call returns. Setting it afterwards would leave a finished flight in _inFlight.
  _inFlight = flight;
  _fly(flight, std::move(work));
  return flight;
}

// Both parameters are taken by value, so the coroutine frame keeps the flight and its work alive
// while the work is suspended. An error is stored in the flight and handed to whoever joins it.
QCoro::Task<> SubscriptionProvider::_fly(std::shared_ptr<Flight> flight, Body work) {
  try {
    co_await work();
  } catch (...) {
    flight->error = std::current_exception();
  }
  // The flight is marked done and cleared before its waiters are answered, so a waiter that calls
  // refresh() again starts a new fetch instead of joining this one. The comparison leaves a newer
  // flight in place.
  flight->done = true;
  if (_inFlight == flight) _inFlight.reset();
  for (const auto& waiter : flight->waiters) {
    if (flight->error) {
      waiter->setError(flight->error);
    } else {
      waiter->setValue(Done{});
    }
  }
  for (const auto& then : flight->whenDone) then();
}

// Each joiner gets its own waiter while the flight runs. Joining a finished flight returns at
// once, or rethrows its error.
QCoro::Task<> SubscriptionProvider::_join(std::shared_ptr<Flight> flight) {
  if (!flight->done) {
    auto waiter = std::make_shared<OneShot<Done>>(_scheduler);
    flight->waiters.push_back(waiter);
    co_await waiter->wait();
  } else if (flight->error) {
    std::rethrow_exception(flight->error);
  }
}

void SubscriptionProvider::_refreshUnawaited() { unawaited(refresh()); }

QCoro::Task<> SubscriptionProvider::_doRefresh(std::uint64_t generation,
                                               std::optional<Duration> budget) {
  bool foreign = false;
  std::optional<ManifestOk> toShow;
  std::optional<QUrl> url;
  bool owned = false;
  std::exception_ptr failure;
  try {
    owned = co_await _owned(generation, [&]() -> QCoro::Task<> {
      Read read = co_await _readRecordNoting();
      foreign = read.foreign;
      std::optional<ManifestOk> ok = _hydrateFloor(read.record);
      // The stored catalog is prepared for showing when the record is foreign or when no manifest
      // is on screen. Otherwise what is shown stays until the fetch answers.
      if (foreign || !_current->manifest()) toShow = std::move(ok);
      if (read.record) url = read.record->url();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A storage failure is emitted as a snapshot and not thrown, so callers of refresh() see a
    // normal return. It is dropped when the generation has changed.
    if (_generation == generation) _emitStorageFailure(_textOf(failure));
    co_return;
  }
  if (!owned) co_return;

  if (foreign) _adoptShown(toShow);
  // Checked again after _adoptShown, so the cached catalog is emitted here only if there is still
  // no manifest on screen.
  if (toShow && !_current->manifest()) {
    _emit(
        SubscriptionSnapshot::make(SubscriptionPhase::ready, toShow->manifest, std::nullopt, true));
  }
  if (!url) {
    _emit(SubscriptionSnapshot::empty());
  } else if (!isAllowedManifestScheme(*url)) {
    _emitInsecureUrl();
  } else {
    _emitLoading();
    co_await _fetch(*url, generation, budget);
  }
}

QCoro::Task<> SubscriptionProvider::_fetch(QUrl url, std::uint64_t generation,
                                           std::optional<Duration> budget) {
  // The accepted version serves as the floor, so an older answer makes the fetch try the mirrors.
  // _apply compares versions again, because the accepted one may change while the fetch runs.
  ManifestResult result = co_await _fetchWithMirrors(url, budget, _acceptedVersion);
  co_await _apply(std::move(result), generation, url);
}

QCoro::Task<> SubscriptionProvider::_apply(ManifestResult result, std::uint64_t generation,
                                           QUrl url) {
  // A result from an earlier generation is dropped before the store is touched. _owned gets the
  // same generation for the step below, and its false return is handled the same way.
  if (_generation != generation) co_return;

  enum class Outcome { adopted, older, verified, judged };
  Outcome outcome = Outcome::judged;
  std::optional<SubscriptionRecord> adopted;
  std::optional<ManifestOk> adoptedCatalog;
  SubscriptionSnapshotRef judged;
  std::optional<Verified> verified;
  // Tells a failed read from other failures in the same step, such as a failed write, which are
  // reported differently below.
  bool readFailed = false;
  bool owned = false;
  std::exception_ptr failure;

  // Reads the record, or notes that the store could not be read.
  auto read = [&]() -> QCoro::Task<Read> {
    try {
      co_return co_await _readRecordNoting();
    } catch (...) {
      readFailed = true;
      throw;
    }
  };
  // Gives up the fetched result and takes over the record found in the store. Memory is dropped
  // first, so that record is hydrated against a cleared state.
  auto adopt = [&](const std::optional<SubscriptionRecord>& record) {
    _dropMemory();
    adopted = record;
    adoptedCatalog = _hydrateFloor(record);
    outcome = Outcome::adopted;
  };

  try {
    owned = co_await _owned(generation, [&]() -> QCoro::Task<> {
      const Read found = co_await read();
      // The fetch took time, so the record is read again before its result is used. If a fetch for
      // A finds B stored, or nothing, the answer for A is discarded and the stored state is shown.
      if (found.foreign || !found.record || !sameUrl(found.record->url(), url)) {
        adopt(found.record);
        co_return;
      }
      Judgment judgment = _judge(result);
      if (auto* snapshot = std::get_if<SubscriptionSnapshotRef>(&judgment)) {
        judged = std::move(*snapshot);
        outcome = Outcome::judged;
        co_return;
      }
      Verified& accepted = std::get<Verified>(judgment);
      if (_isOlderThanAccepted(accepted.version)) {
        outcome = Outcome::older;
        co_return;
      }
      // A named value, as every argument of a coroutine call here: g++ 12 destroys a braced
      // temporary passed to a coroutine from inside a coroutine twice.
      SubscriptionRecord::Kind next = ActiveSubscription{url, accepted.raw, accepted.version};
      const auto* last = _lastRecord ? _lastRecord->as<ActiveSubscription>() : nullptr;
      // When the last record already equals the new one, the write is skipped. The catalog is
      // still accepted and the fetch time still moves forward.
      if (!last || !(*last == std::get<ActiveSubscription>(next))) {
        bool conflict = false;
        try {
          co_await _replace(std::move(next), true);
        } catch (const SubscriptionStoreConflict&) {
          conflict = true;
        }
        // A co_await is not allowed inside the handler, so the record that won the conflict is
        // read and adopted here.
        if (conflict) {
          const Read now = co_await read();
          adopt(now.record);
          co_return;
        }
      }
      // Reached only when the write succeeded or was not needed, so memory does not get ahead of
      // the store. It must also come before the move on the next line, which empties accepted.
      _accept(accepted);
      verified.emplace(std::move(accepted));
      outcome = Outcome::verified;
    });
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    if (_generation != generation) co_return;
    if (readFailed) {
      _emitStorageFailure(_textOf(failure));
    } else {
      // A failure that is not a failed read is judged like a failed fetch. This relies on _judge
      // returning a snapshot for a ManifestFailure; std::get would throw otherwise.
      _emit(std::get<SubscriptionSnapshotRef>(
          _judge(ManifestFailure{captureManifestError(failure)})));
    }
    co_return;
  }
  if (!owned) co_return;

  switch (outcome) {
    case Outcome::adopted:
      _showAdopted(adopted, adoptedCatalog, generation);
      break;
    case Outcome::older:
      // An older catalog is neither stored nor accepted. The cached state is shown as unreachable
      // with the reason.
      _emit(_withCached(SubscriptionPhase::unreachable, kOlderThanAccepted));
      break;
    case Outcome::verified:
      // Set before the emit, so freshness() already counts this fetch when the snapshot goes out.
      _fetchedAt = _scheduler.now();
      _emit(SubscriptionSnapshot::make(SubscriptionPhase::ready, verified->manifest));
      break;
    case Outcome::judged:
      // For a legacy record, a transport failure shows legacyPending with the judged message
      // instead of unreachable. Other judgments are shown as they are.
      if (judged->phase() == SubscriptionPhase::unreachable && _isTransportFailure(result) &&
          _lastRecord && _lastRecord->as<LegacySubscription>()) {
        _emit(SubscriptionSnapshot::make(SubscriptionPhase::legacyPending, std::nullopt,
                                         judged->message()));
      } else {
        _emit(judged);
      }
      break;
  }
}

// --- Restore and forget -----------------------------------------------------------------------

QCoro::Task<> SubscriptionProvider::restore() {
  // Works like _doRefresh up to the fetch, but emits the cached catalog whatever is on screen and
  // does not wait for the fetch. The task ends once the fetch has started.
  const std::uint64_t generation = _generation;
  bool foreign = false;
  std::optional<ManifestOk> cached;
  std::optional<QUrl> url;
  bool owned = false;
  std::exception_ptr failure;
  try {
    owned = co_await _owned(generation, [&]() -> QCoro::Task<> {
      Read read = co_await _readRecordNoting();
      foreign = read.foreign;
      cached = _hydrateFloor(read.record);
      if (read.record) url = read.record->url();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (_generation == generation) _emitStorageFailure(_textOf(failure));
    co_return;
  }
  if (!owned) co_return;

  if (foreign) {
    _adoptShown(cached);
  } else if (cached) {
    _emit(
        SubscriptionSnapshot::make(SubscriptionPhase::ready, cached->manifest, std::nullopt, true));
  }
  if (!url) {
    _emit(SubscriptionSnapshot::empty());
  } else if (!isAllowedManifestScheme(*url)) {
    _emitInsecureUrl();
  } else {
    _emitLoading();
    // A flight already running is left to finish, and no second one is started.
    if (!_inFlight) {
      // The URL is captured by value because the fetch outlives this coroutine's locals.
      Body fetch = [this, url = *url, generation] { return _fetch(url, generation, std::nullopt); };
      _startFetch(std::move(fetch));
    }
  }
}

QCoro::Task<> SubscriptionProvider::forget() {
  // The new generation comes first, so a refresh, restore or import still running under the old
  // one finds itself outdated and drops its result.
  const std::uint64_t generation = _newGeneration();
  _emit(SubscriptionSnapshot::deleting());
  std::exception_ptr failure;
  try {
    co_await _serialized([this]() -> QCoro::Task<> {
      SubscriptionRecord::Kind none = NoSubscription{};
      co_await _replace(std::move(none), false, false);
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // On failure the phase stays deleting, now with the error text, and the caller gets the
  // exception. Memory is not dropped, since the stored record may still be there.
  if (failure) {
    if (_generation == generation) {
      _emit(
          SubscriptionSnapshot::make(SubscriptionPhase::deleting, std::nullopt, _textOf(failure)));
    }
    std::rethrow_exception(failure);
  }
  // Newer work may have begun during the write; its memory and snapshot must not be cleared from
  // here.
  if (_generation != generation) co_return;
  _dropMemory();
  _emit(SubscriptionSnapshot::empty());
}

// Worked out at each call from the current time, so the answer can change without a new snapshot.
// There is none while no issue time is known.
std::optional<CatalogFreshnessState> SubscriptionProvider::freshness() const {
  if (!_issuedAt) return std::nullopt;
  return catalogFreshnessPolicy.assess({.issuedAt = *_issuedAt,
                                        .expiresAt = _expiresAt,
                                        .fetchedAt = _fetchedAt,
                                        .now = _scheduler.now()});
}

}  // namespace qox::core
