#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/account/ios_account_api.h"
#include "core/manifest/manifest_client.h"

namespace qox::app {

// Completes once the app's own services may be called: in a run, when the first frame is on
// screen and the TLS backend and the built-in roots have been read on a worker, so that none of
// that work competes with the first frame. It must not fail.
using NetworkStart = std::function<QCoro::Task<>()>;

// The catalog client of a run: a fetch asked for before the start goes out once it is there.
class ManifestClientAfterStart final : public core::ManifestClient {
 public:
  ManifestClientAfterStart(
      NetworkStart start, core::CatalogTrustStore trust, core::DeviceIdentity device,
      core::EventJournal& journal, core::Scheduler& scheduler,
      std::unique_ptr<core::PinnedHttpClient> client = core::httpClientTrustingOnly());

  QCoro::Task<core::ManifestResult> fetch(QUrl url, core::FetchDeadline* deadline) override;

 private:
  NetworkStart _start;
};

// The account-service client of a run, held the same way.
class IosAccountApiAfterStart final : public IosAccountApi {
 public:
  IosAccountApiAfterStart(NetworkStart start, core::Scheduler& scheduler,
                          std::unique_ptr<core::PinnedHttpClient> client, bool android,
                          const QString& siteHost);

 protected:
  QCoro::Task<nlohmann::ordered_json> _call(QByteArray method, QString path,
                                            CallOptions options) override;

 private:
  NetworkStart _start;
};

}  // namespace qox::app
