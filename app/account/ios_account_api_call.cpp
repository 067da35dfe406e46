// The request primitive of the account-service client.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <limits>
#include <stdexcept>

#include "app/account/ios_account_api.h"
#include "app/account/ios_api_error.h"
#include "core/catalog/json_access.h"
#include "core/network/http_body_text.h"
#include "core/network/pinned_http_client.h"
#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/type_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::app {
namespace {

using Json = nlohmann::ordered_json;
using Error = QNetworkReply::NetworkError;

// Retry-After as whole seconds: an optionally signed decimal integer; anything else (an HTTP
// date, a fraction, nothing) is 0.
std::int64_t retryAfterSeconds(const QByteArray& header) {
  bool ok = false;
  const QByteArray text = header.trimmed();
  if (text.isEmpty()) return 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool sign = i == 0 && (c == '+' || c == '-') && text.size() > 1;
    if (!sign && (c < '0' || c > '9')) return 0;
  }
  const qlonglong value = text.toLongLong(&ok);
  return ok ? value : 0;
}

bool accepted(int status, const Json& object, bool strict200, bool operation) {
  if (strict200) return status == 200;
  if (operation) {
    const Json* state = core::json_access::member(object, "state");
    return status == 200 || (status == 202 && state != nullptr && *state == "pending");
  }
  return true;
}

}  // namespace

QCoro::Task<Json> IosAccountApi::_call(QByteArray method, QString path, CallOptions options) {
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
    body = QByteArray::fromStdString(
        options.body->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  QNetworkAccessManager& manager = _client->manager();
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
    core::discardReply(reply);
    throw;
  }
  if (!reply) throw core::TransportError(Error::OperationCanceledError, host);
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const Error error = reply->error();
  const QByteArray bytes = reply->readAll();
  const QByteArray contentType = reply->rawHeader("Content-Type");
  const QByteArray retryAfter = reply->rawHeader("Retry-After");
  core::discardReply(reply);
  if (!core::TransportError::isHttpAnswer(statusAttribute, error)) {
    throw core::TransportError(error, host);
  }

  // Parsed without exceptions: the library's parse errors quote the input.
  const Json object = Json::parse(core::jsonBodyText(bytes, contentType), nullptr, false);
  if (object.is_discarded() || !object.is_object()) throw IosApiError("server_error");
  const int status = statusAttribute.toInt();
  if (status >= 200 && status <= 299) {
    if (!accepted(status, object, options.strict200, options.operation)) {
      throw IosApiError("server_error");
    }
    co_return object;
  }
  const Json* code = core::json_access::member(object, "error");
  if (code != nullptr && !code->is_null() && !code->is_string()) {
    throw core::TypeError("account service: \"error\" is not a string");
  }
  throw IosApiError(
      code != nullptr && code->is_string() ? code->get<std::string>() : "server_error",
      retryAfterSeconds(retryAfter));
}

}  // namespace qox::app
