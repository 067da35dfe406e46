// The import of a manifest URL.

#include <stdexcept>

#include "core/manifest/manifest_urls.h"
#include "core/subscription/subscription_provider.h"
#include "core/subscription/subscription_store_conflict.h"

namespace qox::core {

// Only the first URL is imported; any others are ignored. Because this is a coroutine, the
// exception for an empty list is raised when the caller awaits the task, not at the call itself.
QCoro::Task<ImportOutcome> SubscriptionProvider::importManifestUrls(QList<QUrl> urls) {
  if (urls.isEmpty()) throw std::invalid_argument("importManifestUrls needs at least one URL");
  co_return co_await importManifestUrl(urls.first());
}

QCoro::Task<ImportOutcome> SubscriptionProvider::importManifestUrl(QUrl url) {
  if (!isAllowedManifestScheme(url)) {
    co_return ImportRefused{_withCached(SubscriptionPhase::rejected, kInsecureLink)};
  }
  // Both values are taken before the first suspension. They go to _commitImport later, and a
  // commit it declines ends the import as ImportSuperseded.
  const std::uint64_t number = ++_importSequence;
  const std::uint64_t generation = _generation;

  // Look at what is stored.
  std::optional<SubscriptionRecord> stored;
  bool storedUrl = false;
  bool foreign = false;
  std::optional<ManifestOk> shown;
  bool readFailed = false;
  try {
    const bool owned = co_await _owned(generation, [&]() -> QCoro::Task<> {
      Read read = co_await _readRecordNoting();
      stored = read.record;
      storedUrl = read.record && read.record->url().has_value();
      foreign = read.foreign;
      if (foreign) shown = _hydrateFloor(read.record);
    });
    if (!owned) co_return ImportSuperseded{};
  } catch (...) {
    readFailed = true;
  }
  // A failed read does not end the import, since the fetch can still succeed. It ends here only if
  // the generation moved on meanwhile.
  if (readFailed && _generation != generation) co_return ImportSuperseded{};
  if (foreign) _adoptShown(shown);
  // With a subscription stored (or in doubt), nothing changes on screen until a commit.
  const bool quiet = readFailed || storedUrl;
  if (!quiet) _emitLoading();

  // No budget and no floor are passed, so _isBelow never sends an import on to the mirrors because
  // of an old version.
  const ManifestResult result = co_await _fetchWithMirrors(url, std::nullopt, std::nullopt);
  Judgment judgment = _judge(result, true);

  if (auto* verified = std::get_if<Verified>(&judgment)) {
    const bool committed = co_await _commitImport(number, generation, [&]() -> QCoro::Task<> {
      // Records go to _replace as named values: g++ 12 destroys a braced temporary passed to a
      // coroutine from inside a coroutine twice.
      SubscriptionRecord::Kind next = ActiveSubscription{url, verified->raw, verified->version};
      // The write comes before _accept, so a write that throws leaves the accepted catalog in
      // memory as it was.
      co_await _replace(std::move(next));
      _accept(*verified);
    });
    if (!committed) co_return ImportSuperseded{};
    _fetchedAt = _scheduler.now();
    _emit(SubscriptionSnapshot::make(SubscriptionPhase::ready, verified->manifest));
    co_return ImportCommitted{};
  }

  // A refusal: keep what is stored, or with nothing stored remember the link as pending.
  const SubscriptionSnapshotRef judged = std::get<SubscriptionSnapshotRef>(judgment);
  std::optional<std::string> storageError;
  bool adopt = false;
  std::optional<SubscriptionRecord> kept;
  std::optional<ManifestOk> keptCatalog;
  auto readNoting = [&]() -> QCoro::Task<std::optional<Read>> {
    try {
      co_return co_await _readRecordNoting();
    } catch (...) {
      storageError = _textOf(std::current_exception());
    }
    co_return std::nullopt;
  };
  const bool committed = co_await _commitImport(
      number, generation,
      [&]() -> QCoro::Task<> {
        const std::optional<Read> now = co_await readNoting();
        if (!now) co_return;
        // The record is read again because it may have changed during the fetch. If the first read
        // failed, stored may hold nothing, so the identity comparison is skipped.
        adopt = now->foreign || (!readFailed && !_sameIdentity(now->record, stored));
        if (adopt) {
          kept = now->record;
          keptCatalog = _hydrateFloor(kept);
          co_return;
        }
        // With a URL already stored, a refused link is not written: if A is stored and B is
        // refused, A stays.
        if (quiet) co_return;
        bool conflict = false;
        try {
          SubscriptionRecord::Kind pending = PendingSubscriptionLink{url};
          co_await _replace(std::move(pending), true);
        } catch (const SubscriptionStoreConflict&) {
          // The conflict is only noted here, because C++ does not allow co_await inside a catch
          // handler. The second read follows after the handler.
          conflict = true;
        }
        if (!conflict) co_return;
        const std::optional<Read> found = co_await readNoting();
        if (!found) co_return;
        adopt = true;
        kept = found->record;
        keptCatalog = _hydrateFloor(kept);
      },
      quiet);
  if (!committed) co_return ImportSuperseded{};

  if (readFailed || storageError) {
    // The failure is emitted only when nothing was stored at the start; otherwise the screen stays
    // as it is. The caller gets the judged refusal either way.
    if (!quiet && storageError) _emitStorageFailure(*storageError);
    co_return ImportRefused{judged};
  }
  if (adopt) {
    _showAdopted(kept, keptCatalog, _generation);
    co_return ImportRefused{judged};
  }
  if (!quiet) {
    _emit(judged);
  } else if (foreign && !shown && _generation == generation) {
    _refreshUnawaited();
  }
  co_return ImportRefused{judged};
}

}  // namespace qox::core
