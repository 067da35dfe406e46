/*
 * Puts a wait in front of two network clients: each override awaits the NetworkStart callable,
 * then hands the unchanged request to its base class. The callable is asked again for every
 * request, so one made after the start depends on it completing promptly.
 */
#include "app/entry/network_start.h"

#include <utility>

namespace qox::app {

ManifestClientAfterStart::ManifestClientAfterStart(NetworkStart start,
                                                   core::CatalogTrustStore trust,
                                                   core::DeviceIdentity device,
                                                   core::EventJournal& journal,
                                                   core::Scheduler& scheduler,
                                                   std::unique_ptr<core::PinnedHttpClient> client)
    : core::ManifestClient(std::move(trust), std::move(device), journal, scheduler,
                           std::move(client)),
      _start(std::move(start)) {}

// The url is taken by value because the caller's may be gone after the wait; deadline is a plain
// pointer and must stay valid until the fetch ends.
QCoro::Task<core::ManifestResult> ManifestClientAfterStart::fetch(QUrl url,
                                                                  core::FetchDeadline* deadline) {
  co_await _start();
  co_return co_await core::ManifestClient::fetch(std::move(url), deadline);
}

IosAccountApiAfterStart::IosAccountApiAfterStart(NetworkStart start, core::Scheduler& scheduler,
                                                 std::unique_ptr<core::PinnedHttpClient> client,
                                                 bool android, const QString& siteHost)
    : IosAccountApi(scheduler, std::move(client), android, siteHost), _start(std::move(start)) {}

QCoro::Task<nlohmann::ordered_json> IosAccountApiAfterStart::_call(QByteArray method, QString path,
                                                                   CallOptions options) {
  co_await _start();
  // The qualified name matters: a plain _call would enter this override again.
  co_return co_await IosAccountApi::_call(std::move(method), std::move(path), std::move(options));
}

}  // namespace qox::app
