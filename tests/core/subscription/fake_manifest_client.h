#pragma once

#include <QList>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

#include "core/catalog/catalog_trust_store.h"
#include "core/diag/event_journal.h"
#include "core/manifest/manifest_client.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"

namespace qox::core::testing {

struct FakeManifestClientJournal {
  EventJournal journal;
};

// A manifest client that answers from a script instead of the network. Decoding of stored
// bodies is the real client's (signed mode under the given trust store). A fetch under a
// deadline fails with the budget's time-out when the deadline runs out first, as the real one
// does. A URL without a scripted answer fails in transport (connection refused).
class FakeManifestClient final : private FakeManifestClientJournal, public ManifestClient {
 public:
  FakeManifestClient(Scheduler& scheduler, CatalogTrustStore trustStore);
  ~FakeManifestClient() override;

  // Answers every later fetch of the URL with the result, after `delay` of scheduler time.
  void answer(const QUrl& url, ManifestResult result, Duration delay = Duration::zero());
  // Answers only the next fetch of the URL so (later ones go back to the standing answer).
  void answerOnce(const QUrl& url, ManifestResult result, Duration delay = Duration::zero());
  // The next fetch of the URL waits until release() gives its answer.
  void hold(const QUrl& url);
  void release(const QUrl& url, ManifestResult result);
  // Ends every held fetch with a transport failure.
  void releaseAll();
  bool holding(const QUrl& url) const;

  QCoro::Task<ManifestResult> fetch(QUrl url, FetchDeadline* deadline = nullptr) override;

  // Every URL fetched, in order.
  const QList<QUrl>& requests() const { return _requests; }
  static ManifestResult transportFailure(const QUrl& url);

 private:
  struct Scripted {
    std::shared_ptr<ManifestResult> result;
    Duration delay{0};
  };
  using Gate = OneShot<ManifestResult>;

  Scheduler& _scheduler;
  std::map<QString, Scripted> _standing;
  std::map<QString, std::vector<Scripted>> _once;
  std::map<QString, bool> _holdNext;
  std::multimap<QString, std::shared_ptr<Gate>> _held;
  std::vector<Timer> _timers;
  QList<QUrl> _requests;
};

}  // namespace qox::core::testing
