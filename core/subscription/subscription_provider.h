#pragma once

#include <QList>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/catalog/catalog_freshness_state.h"
#include "core/catalog/catalog_version.h"
#include "core/manifest/fetch_deadline.h"
#include "core/manifest/manifest_client.h"
#include "core/manifest/manifest_result.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/time.h"
#include "core/subscription/import_outcome.h"
#include "core/subscription/subscription_record.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_snapshot.h"
#include "core/subscription/subscription_store.h"

namespace qox::core {

// The one owner of the subscription in the running app. It reads and writes the subscription
// record through the store, fetches the catalog through the manifest client (with mirrors and
// an optional time budget), judges what came back, keeps the anti-rollback floor and the times
// of the accepted catalog, and publishes the outcome as snapshots.
//
// Everything runs on the scheduler's thread. Store access is serialised by one lock; fetches
// run outside it. Work started under an older generation (before a forget or an import's
// commit) is dropped without emission. At most one refresh runs at a time; callers join it.
// The provider must outlive the work it started (it lives for the whole run).
class SubscriptionProvider final : public SubscriptionService {
 public:
  static constexpr Duration kRefreshInterval = std::chrono::hours(1);
  static constexpr const char* kInsecureStoredLink =
      "The stored subscription link is not https. Import it again over https.";
  static constexpr const char* kInsecureLink =
      "The subscription link is not https and was not sent.";
  static constexpr const char* kOlderThanAccepted =
      "the server list is older than one already accepted";
  static constexpr const char* kJoinTimeout =
      "the catalog refresh did not finish within its budget";

  // Starts the hourly refresh; its first tick comes one hour from now.
  SubscriptionProvider(ManifestClient& client, SubscriptionStore& store, Scheduler& scheduler);
  SubscriptionProvider(const SubscriptionProvider&) = delete;
  SubscriptionProvider& operator=(const SubscriptionProvider&) = delete;

  // Each snapshot is delivered after the step that emitted it, in emission order; a late
  // listener gets no earlier snapshot and reads current() instead.
  EventStream<SubscriptionSnapshotRef>& snapshots() override { return _snapshots; }
  // The last emitted snapshot; changes at emission.
  SubscriptionSnapshotRef current() const override { return _current; }

  // The anti-rollback floor: the version of the newest accepted catalog.
  const std::optional<CatalogVersion>& acceptedVersion() const override { return _acceptedVersion; }
  const std::optional<WallTime>& issuedAt() const override { return _issuedAt; }
  const std::optional<WallTime>& expiresAt() const override { return _expiresAt; }
  // When the accepted catalog was last confirmed by a fetch.
  const std::optional<WallTime>& fetchedAt() const override { return _fetchedAt; }
  // Freshness of the accepted catalog (stale after an hour, a day of grace past expiry); none
  // when no issue time is known.
  std::optional<CatalogFreshnessState> freshness() const override;

  // Shows the stored subscription and starts its fetch; completes before the fetch ends.
  QCoro::Task<> restore() override;
  // Joins the refresh in flight or starts one. With a budget, a fetch started here runs under
  // it, and a joined wait gives up with a TimeoutError when it runs out (the refresh goes on).
  // Fetch and store failures become snapshots, never errors.
  QCoro::Task<> refresh(std::optional<Duration> budget = std::nullopt) override;
  // Writes a NoSubscription and forgets the accepted catalog. Rethrows the store's error.
  QCoro::Task<> forget() override;

  // Makes the manifest URL the subscription when its catalog verifies; otherwise reports the
  // refusal, keeping a stored subscription (only with none stored is the URL kept as a pending
  // link). Write failures other than a conflict are raised.
  QCoro::Task<ImportOutcome> importManifestUrl(QUrl url) override;
  // Imports the first URL of a non-empty list; throws std::invalid_argument for an empty one.
  QCoro::Task<ImportOutcome> importManifestUrls(QList<QUrl> urls) override;

 private:
  // The judgment of an acceptable catalog.
  struct Verified {
    AppManifest manifest;
    std::string raw;
    std::optional<CatalogVersion> version;
    std::optional<WallTime> issuedAt;
    std::optional<WallTime> expiresAt;
  };
  using Judgment = std::variant<SubscriptionSnapshotRef, Verified>;
  // What a read of the record found: whether it is not the record this provider knew, and it.
  struct Read {
    bool foreign = false;
    std::optional<SubscriptionRecord> record;
  };
  // The refresh in flight: its end, shared by every caller that joined it.
  struct Flight {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::shared_ptr<OneShot<Done>>> waiters;
    std::vector<std::function<void()>> whenDone;
  };
  using Body = std::function<QCoro::Task<>()>;

  // Emission.
  void _emit(SubscriptionSnapshotRef snapshot);
  SubscriptionSnapshotRef _withCached(SubscriptionPhase phase,
                                      std::optional<std::string> message) const;
  void _emitLoading();
  void _adoptShown(const std::optional<ManifestOk>& ok);
  void _showAdopted(const std::optional<SubscriptionRecord>& record,
                    const std::optional<ManifestOk>& ok, std::uint64_t generation);
  void _emitStorageFailure(const std::string& text);
  void _emitInsecureUrl();

  // Memory of the accepted catalog.
  std::uint64_t _newGeneration();
  void _dropMemory();
  void _accept(const Verified& verified);
  bool _isOlderThanAccepted(const std::optional<CatalogVersion>& version) const;
  std::optional<ManifestOk> _decodeQuiet(const std::string& text) const;
  static bool _sameIdentity(const std::optional<SubscriptionRecord>& a,
                            const std::optional<SubscriptionRecord>& b);

  // The serial lock and generations.
  QCoro::Task<> _acquire();
  void _release();
  class Hold;
  QCoro::Task<> _serialized(Body body);
  QCoro::Task<bool> _owned(std::uint64_t generation, Body body);
  QCoro::Task<bool> _commitImport(std::uint64_t sequence, std::uint64_t generation, Body body,
                                  bool keepGeneration = false);

  // Records, the floor, judging and writing.
  QCoro::Task<Read> _readRecordNoting();
  std::optional<ManifestOk> _hydrateFloor(const std::optional<SubscriptionRecord>& record);
  Judgment _judge(const ManifestResult& result, bool importing = false) const;
  QCoro::Task<> _replace(SubscriptionRecord::Kind record, bool conditional = false,
                         bool readBack = true);
  void _disown(const std::string& text);

  // Fetching with mirrors.
  QCoro::Task<ManifestResult> _tryFetch(QUrl url, FetchDeadline* deadline);
  bool _believed(const std::optional<WallTime>& signedAt) const;
  QList<QUrl> _sourceBases() const;
  static bool _isBelow(const ManifestResult& result, const std::optional<CatalogVersion>& floor);
  static bool _isTransportFailure(const ManifestResult& result);
  QCoro::Task<ManifestResult> _fetchWithMirrors(QUrl url, std::optional<Duration> budget,
                                                std::optional<CatalogVersion> floor);

  // Refresh.
  std::shared_ptr<Flight> _startFetch(Body work);
  QCoro::Task<> _fly(std::shared_ptr<Flight> flight, Body work);
  QCoro::Task<> _join(std::shared_ptr<Flight> flight);
  QCoro::Task<> _doRefresh(std::uint64_t generation, std::optional<Duration> budget);
  QCoro::Task<> _fetch(QUrl url, std::uint64_t generation, std::optional<Duration> budget);
  QCoro::Task<> _apply(ManifestResult result, std::uint64_t generation, QUrl url);
  // Runs a refresh nobody waits for.
  void _refreshUnawaited();

  // A caught error's text form.
  static std::string _textOf(std::exception_ptr error);

  ManifestClient& _client;
  SubscriptionStore& _store;
  Scheduler& _scheduler;
  QList<QUrl> _bases;
  SubscriptionSnapshotRef _current = SubscriptionSnapshot::empty();
  EventStream<SubscriptionSnapshotRef> _snapshots;
  std::shared_ptr<Flight> _inFlight;
  std::uint64_t _generation = 0;
  std::uint64_t _importSequence = 0;
  bool _locked = false;
  std::deque<std::shared_ptr<OneShot<Done>>> _lockQueue;
  std::optional<SubscriptionRecord> _lastRecord;
  std::optional<CatalogVersion> _acceptedVersion;
  std::optional<WallTime> _issuedAt;
  std::optional<WallTime> _expiresAt;
  std::optional<WallTime> _fetchedAt;
  Timer _hourly;
};

}  // namespace qox::core
