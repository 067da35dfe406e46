#include "core/probe/control_api_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <utility>

#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/with_timeout.h"

namespace qox::core {

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

// Counts a request against its manager while it runs. The counts are shared: a request whose
// client went away meanwhile still ends (its reply went with the managers) and counts down.
class Outstanding {
 public:
  Outstanding(std::shared_ptr<std::array<int, 2>> counts, std::size_t slot)
      : _counts(std::move(counts)), _slot(slot) {
    ++(*_counts)[_slot];
  }
  ~Outstanding() { --(*_counts)[_slot]; }
  Outstanding(const Outstanding&) = delete;
  Outstanding& operator=(const Outstanding&) = delete;

 private:
  std::shared_ptr<std::array<int, 2>> _counts;
  std::size_t _slot;
};

}  // namespace

ControlApiClient::ControlApiClient(Scheduler& scheduler, ControlApiPort port, std::string secret)
    : _scheduler(scheduler),
      _port(std::move(port)),
      _authorization(QByteArray("Bearer ") + QByteArray::fromStdString(secret)) {
  for (auto& manager : _managers) {
    manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
  }
}

ControlApiClient::~ControlApiClient() = default;

QString ControlApiClient::proxyPath(const std::string& tag, const QString& suffix) {
  // Every byte outside the unreserved set is encoded, "/" included: the tag stays one segment.
  return QStringLiteral("/proxies/") +
         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(tag))) + suffix;
}

QNetworkAccessManager& ControlApiClient::leastBusy() {
  std::size_t best = 0;
  for (std::size_t i = 1; i < _managers.size(); ++i) {
    if ((*_outstanding)[i] < (*_outstanding)[best]) best = i;
  }
  return *_managers[best];
}

QCoro::Task<ControlApiAnswer> ControlApiClient::call(QByteArray method, QString path,
                                                     QUrlQuery query,
                                                     std::optional<nlohmann::ordered_json> body,
                                                     Duration limit) {
  if (_closed) throw TransportError(QNetworkReply::OperationCanceledError, kHost);
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(kHost);
  url.setPort(_port.get());
  url.setPath(path, QUrl::StrictMode);
  if (!query.isEmpty()) url.setQuery(query);

  QNetworkRequest request(url);
  request.setRawHeader("authorization", _authorization);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QByteArray data;
  if (body) {
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    data = QByteArray::fromStdString(body->dump());
  }

  QNetworkAccessManager& manager = leastBusy();
  const std::size_t slot = static_cast<std::size_t>(&manager == _managers[0].get() ? 0 : 1);
  const Outstanding counted(_outstanding, slot);
  QPointer<QNetworkReply> reply = method == "GET" && data.isEmpty()
                                      ? manager.get(request)
                                      : manager.sendCustomRequest(request, method, data);
  try {
    co_await withTimeout(_scheduler, replyEnd(reply, _scheduler), limit,
                         "no answer from the control API in time");
  } catch (...) {
    discardReply(reply);
    throw;
  }
  if (!reply) throw TransportError(QNetworkReply::OperationCanceledError, kHost);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Any answer with a status counts, whatever error Qt maps the status to (400 reads as a
  // protocol error there).
  if (!status.isValid()) {
    const auto error = reply->error();
    discardReply(reply);
    throw TransportError(error, kHost);
  }
  ControlApiAnswer answer;
  answer.status = status.toInt();
  answer.contentType = reply->rawHeader("content-type");
  answer.body = reply->readAll();
  discardReply(reply);
  co_return answer;
}

void ControlApiClient::close() {
  _closed = true;
  // The replies are the managers' children: they are aborted and go with them.
  for (auto& manager : _managers) {
    if (!manager) continue;
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) reply->abort();
  }
}

}  // namespace qox::core
