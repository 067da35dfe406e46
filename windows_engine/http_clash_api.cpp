/*
 * Talks to a control API on loopback in two ways: HTTP calls through one network manager, and a
 * TCP connection whose end is reported to the caller. Each HTTP call goes through _exchange, which
 * waits in three timed steps and gives either an answer or a transport failure. _call turns that
 * failure into an exception, while isUp reads it as false. The watched connection shares only the
 * host and port with those calls.
 */
#include "windows_engine/http_clash_api.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include "common/utf8.h"
#include "core/network/transport_error.h"
#include "core/runtime/format_error.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/with_timeout.h"
#include "windows_engine/clash_api_error.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kControllerHost = "127.0.0.1";
constexpr const char* kMainSelector = "qox";

// Resumes when one of the reply's signals has come (or the reply has already ended).
template <typename... Signals>
QCoro::Task<> untilAny(QPointer<QNetworkReply> reply, Scheduler& scheduler, bool ready,
                       Signals... events) {
  // A signal that came before this wait is not sent again for it, so a state already reached must
  // return here or the step would run into its time limit.
  if (!reply || reply->isFinished() || ready) co_return;
  auto gate = std::make_shared<OneShot<Done>>(scheduler);
  (QObject::connect(reply, events, reply, [gate] { gate->setValue({}); }), ...);
  // Connected for every step, so that a request that fails early ends the wait at once.
  QObject::connect(reply, &QNetworkReply::finished, reply, [gate] { gate->setValue({}); });
  co_await gate->wait();
}

// Qt sets the status attribute only once the answer's head has been received.
bool hasHead(QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

}  // namespace

HttpClashApi::HttpClashApi(int port, std::string secret, Scheduler& scheduler)
    : _port(port),
      _secret(std::move(secret)),
      _scheduler(scheduler),
      _client(std::make_unique<QNetworkAccessManager>()) {
  // The control API is on loopback: never through a proxy.
  _client->setProxy(QNetworkProxy::NoProxy);
  // Every step's 3 s limit runs on the scheduler's clock (see _call); a second, wall-clock
  // limit inside Qt would cut a request short on its own time.
}

HttpClashApi::~HttpClashApi() = default;

QCoro::Task<HttpClashApi::Exchange> HttpClashApi::_exchange(QByteArray method, std::string path,
                                                            std::optional<Json> body) {
  QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2%3")
                                   .arg(QLatin1String(kControllerHost))
                                   .arg(_port)
                                   .arg(QString::fromStdString(path))));
  // A redirect is not followed: its 3xx status comes back as the answer, and the bearer secret
  // goes to no other address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("authorization", QByteArray::fromStdString("Bearer " + _secret));
  // Becomes null if the reply is destroyed during one of the waits below, hence the checks after
  // them.
  QPointer<QNetworkReply> reply;
  if (body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    reply = _client->sendCustomRequest(request, method, QByteArray::fromStdString(body->dump()));
  } else {
    reply = _client->sendCustomRequest(request, method);
  }

  try {
    // The head also ends this step, in case it is what gets noticed first. Each step has its own 3
    // s, so a slow call may take up to about 9 s in all.
    co_await withTimeout(_scheduler,
                         untilAny(reply, _scheduler, false, &QNetworkReply::requestSent,
                                  &QNetworkReply::metaDataChanged),
                         kStepTimeout, "no connection to the control API within 3 seconds");
    // The head may have come during the first step; hasHead then skips this wait.
    co_await withTimeout(
        _scheduler,
        untilAny(reply, _scheduler, reply && hasHead(reply), &QNetworkReply::metaDataChanged),
        kStepTimeout, "no answer from the control API within 3 seconds");
    // With no further signals given, only the reply's end resumes this wait.
    co_await withTimeout(_scheduler, untilAny(reply, _scheduler, false), kStepTimeout,
                         "the control API's answer did not arrive within 3 seconds");
  } catch (...) {
    // A step that ran out of time leaves the request running, so it is aborted before the error
    // goes on to the caller.
    if (reply) {
      reply->abort();
      reply->deleteLater();
    }
    throw;
  }
  if (!reply)
    co_return Exchange{.answer = std::nullopt, .failure = QNetworkReply::OperationCanceledError};
  // Deletion waits for the event loop, and nothing below suspends, so the reply stays readable to
  // the end of this function.
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Qt reports a 400 answer as a protocol failure; it is an answer all the same.
  const bool answered =
      status.isValid() &&
      (!TransportError::isTransportFailure(reply->error()) ||
       (reply->error() == QNetworkReply::ProtocolInvalidOperationError && status.toInt() == 400));
  if (!answered) co_return Exchange{.answer = std::nullopt, .failure = reply->error()};
  const QByteArray bytes = reply->readAll();
  // The body is checked here, before it leaves as a std::string, so callers receive only
  // well-formed UTF-8.
  if (!common::isWellFormedUtf8(common::asBytes(std::string_view(bytes.data(), bytes.size())))) {
    throw FormatError("the control API's answer is not UTF-8");
  }
  co_return Exchange{.answer = Answer{status.toInt(), bytes.toStdString()}};
}

QCoro::Task<HttpClashApi::Answer> HttpClashApi::_call(QByteArray method, std::string path,
                                                      std::optional<Json> body) {
  Exchange exchange = co_await _exchange(std::move(method), std::move(path), std::move(body));
  // HTTP error statuses do not throw here; each caller decides which statuses it accepts.
  if (!exchange.answer) throw TransportError(exchange.failure, kControllerHost);
  co_return std::move(*exchange.answer);
}

QCoro::Task<bool> HttpClashApi::isUp() {
  try {
    // A refused connection arrives as an exchange without an answer; a timeout or a body that is
    // not UTF-8 throws. Both mean false.
    const Exchange exchange = co_await _exchange("GET", "/version");
    co_return exchange.answer&& exchange.answer->status == 200;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<ClashTotals> HttpClashApi::totals() {
  const Answer answer = co_await _call("GET", "/connections");
  if (answer.status != 200) {
    throw ClashApiError("connections: HTTP " + std::to_string(answer.status));
  }
  co_return ClashTotals::fromBody(answer.body);
}

QCoro::Task<> HttpClashApi::select(std::string tag) {
  Json body = Json::object();
  // The tag travels in the JSON body, not in the path, so it needs no URL escaping.
  body["name"] = tag;
  const Answer answer =
      co_await _call(QByteArray("PUT"), std::string("/proxies/") + kMainSelector, std::move(body));
  if (answer.status != 200 && answer.status != 204) {
    throw ClashApiError("select " + tag + " failed: HTTP " + std::to_string(answer.status) + " " +
                        answer.body);
  }
}

Subscription HttpClashApi::watch(std::function<void()> ended) {
  auto* socket = new QTcpSocket();
  socket->setProxy(QNetworkProxy::NoProxy);
  // Set once the connection has ended or was cancelled: a signal already queued then calls
  // nothing.
  auto over = std::make_shared<bool>(false);
  // Both signals below may come for one lost connection; the shared flag lets only the first call
  // ended. The flag is set before abort, which can itself emit disconnected. The callback runs
  // last, when the socket is already due for deletion, so cancelling from inside it does nothing
  // more.
  const auto end = [socket, over, ended = std::move(ended)] {
    if (*over) return;
    *over = true;
    socket->abort();
    socket->deleteLater();
    ended();
  };
  // Queued, so that a connection refused at once still calls later, as a refused one must.
  QObject::connect(socket, &QAbstractSocket::disconnected, socket, end, Qt::QueuedConnection);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, end, Qt::QueuedConnection);
  // The server has nothing to say on it; whatever comes is dropped.
  QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
  socket->connectToHost(QString::fromLatin1(kControllerHost), static_cast<quint16>(_port));
  // Cancelling closes the socket without calling ended. The socket has no parent, so it lives
  // until this or the end of its connection deletes it.
  return Subscription([socket = QPointer<QTcpSocket>(socket), over] {
    if (*over) return;
    *over = true;
    if (socket) {
      socket->abort();
      socket->deleteLater();
    }
  });
}

}  // namespace qox::core
