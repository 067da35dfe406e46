#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/catalog/catalog_trust_store.h"
#include "core/device/device_identity.h"
#include "core/diag/event_journal.h"
#include "core/manifest/fetch_deadline.h"
#include "core/manifest/manifest_result.h"
#include "core/network/pinned_http_client.h"
#include "core/runtime/scheduler.h"

class QNetworkReply;

namespace qox::core {

// The app's only reader of the service's catalog endpoint. One HTTPS GET per hop with its own
// redirect handling (at most three redirects) and time limits; every answer maps to one member
// of ManifestResult and one journal line that names the host only (the access key is the
// path). Never throws from fetch. Works in signed mode when it holds trusted keys (a JWS
// envelope is required and verified), else in unsigned mode (plain JSON).
class ManifestClient {
 public:
  static constexpr Duration kStepTimeout = std::chrono::seconds(10);
  static constexpr const char* kUserAgent = "QOX/1.0 (+qox-app)";
  // Bodies above this size are refused while reading; the largest signed catalog is far below.
  static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

  ManifestClient(CatalogTrustStore trustStore, DeviceIdentity deviceIdentity, EventJournal& journal,
                 Scheduler& scheduler,
                 std::unique_ptr<PinnedHttpClient> client = httpClientTrustingOnly());
  virtual ~ManifestClient();
  ManifestClient(const ManifestClient&) = delete;
  ManifestClient& operator=(const ManifestClient&) = delete;

  bool isSigned() const { return _trustStore.has_value(); }

  // Fetches the manifest at `url`. With a deadline, every network step also runs under its
  // budget, which the caller shares across fetches and keeps alive until the fetch returns.
  // Virtual so that a test can answer for the service.
  virtual QCoro::Task<ManifestResult> fetch(QUrl url, FetchDeadline* deadline = nullptr);

  // Decodes a stored body without the network: plain JSON (a body beginning with "{") in
  // either mode, else a signed envelope verified again in signed mode. None when it does not
  // decode or verify.
  virtual std::optional<ManifestOk> decodeCached(const std::string& body) const;

 private:
  struct Answer;

  QCoro::Task<ManifestResult> fetchHops(QUrl url, FetchDeadline* deadline);
  QCoro::Task<Answer> request(const QUrl& hop, FetchDeadline* deadline);
  QCoro::Task<> step(FetchDeadline* deadline, std::function<QCoro::Task<>()> work);
  ManifestResult interpret(const Answer& answer, const QUrl& url) const;
  ManifestOk decodeBody(const std::string& body, bool asSigned) const;
  std::optional<WallTime> signedRefusalTime(const Answer& answer, const QUrl& url) const;
  HttpHeaders requestHeaders() const;

  std::optional<CatalogTrustStore> _trustStore;
  DeviceIdentity _deviceIdentity;
  EventJournal& _journal;
  Scheduler& _scheduler;
  std::unique_ptr<PinnedHttpClient> _client;
  int _build;
};

}  // namespace qox::core
