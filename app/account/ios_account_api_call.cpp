// The request primitive of the account-service client.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <stdexcept>

#include "app/account/ios_account_api.h"
#include "core/network/pinned_http_client.h"
#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/with_timeout.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using Error = QNetworkReply::NetworkError;

}  // namespace

QCoro::Task<Json> IosAccountApi::_call(QByteArray method, QString path, CallOptions options) {
  // Only this implementation needs the client; an override of _call can work without one.
  if (!_client) throw std::logic_error("IosAccountApi: no HTTP client");
  QNetworkRequest request(_baseUri.resolved(QUrl(path)));
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Accept-Language", _acceptLanguage.toUtf8());
  if (options.token) {
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*options.token));
  }
  if (options.receipt) {
    request.setRawHeader("X-Deletion-Receipt", QByteArray::fromStdString(*options.receipt));
  }
  QByteArray body;
  if (options.body) {
    // Invalid UTF-8 in a body string is written as the replacement character; the default handler
    // would throw.
    body = QByteArray::fromStdString(
        options.body->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  QNetworkAccessManager& manager = _client->manager();
  // Any method other than "GET" is sent as a POST, with an empty body when none was given. The
  // QPointer turns null if the reply is destroyed during the wait.
  QPointer<QNetworkReply> reply =
      method == "GET" ? manager.get(request) : manager.post(request, body);
  // Nothing of this object is touched after the wait: destroying the client (and the reply with
  // it) ends the wait.
  core::Scheduler& scheduler = _scheduler;
  const QString host = request.url().host();
  try {
    co_await core::withTimeout(scheduler, core::replyEnd(reply, scheduler), kCallLimit,
                               "the account service did not answer within 20 seconds");
  } catch (...) {
    // Covers the time-out and any other failure of the wait, so the request is given up before the
    // failure goes on to the caller.
    core::discardReply(reply);
    throw;
  }
  // The reply vanished with its manager during the wait, which is reported as a cancelled request.
  if (!reply) throw core::TransportError(Error::OperationCanceledError, host);
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const Error error = reply->error();
  const QByteArray bytes = reply->readAll();
  const QByteArray contentType = reply->rawHeader("Content-Type");
  const QByteArray retryAfter = reply->rawHeader("Retry-After");
  // Everything needed has been copied out by now; the reply must not be read after this.
  core::discardReply(reply);
  // Qt also sets an error for answers such as 401, so the error alone cannot tell a refusal from a
  // broken connection. An answer with a status goes on to _readReply, which reads the service's
  // code.
  if (!core::TransportError::isHttpAnswer(statusAttribute, error)) {
    throw core::TransportError(error, host);
  }

  // _readReply is static, so this call is valid even if the client object was destroyed during the
  // wait.
  co_return _readReply(statusAttribute.toInt(), bytes, contentType, retryAfter,
                       options.strict200, options.operation);
}

}  // namespace qox::app
