#include "app/report/diag_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <utility>

#include "app/report/diag_url.h"
#include "core/manifest/manifest_urls.h"
#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::app {
namespace {

using Json = nlohmann::json;

// Exactly `length` characters, each in one of the ranges; no trailing line feed slips through.
bool consistsOf(const QString& text, qsizetype length, bool upperToo) {
  if (text.size() != length) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'0' && u <= u'9') ||
                    (u >= u'a' && u <= u'z' && (upperToo || u <= u'f')) ||
                    (upperToo && u >= u'A' && u <= u'Z');
    if (!ok) return false;
  }
  return true;
}

// ^[a-f0-9]{32}$
bool isRequestId(const QString& text) { return consistsOf(text, 32, false); }

// ^[a-zA-Z0-9]{8}$
bool isReportId(const QString& text) { return consistsOf(text, 8, true); }

// The body as a JSON object; none for anything else.
std::optional<Json> jsonObject(const QByteArray& body) {
  Json json = Json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

DiagResult refused(DiagRefusal refusal, std::optional<int> status = std::nullopt) {
  return DiagRefused{refusal, status};
}

}  // namespace

DiagClient::DiagClient(core::Scheduler& scheduler, QList<QUrl> bases,
                       std::optional<core::DeviceIdentity> device,
                       std::unique_ptr<core::PinnedHttpClient> http, core::Duration timeout)
    : _scheduler(scheduler),
      _bases(std::move(bases)),
      _device(std::move(device)),
      _client(std::move(http)),
      _timeout(timeout) {}

DiagClient::~DiagClient() = default;

core::PinnedHttpClient& DiagClient::_http() {
  if (!_client) _client = core::httpClientTrustingOnly();
  return *_client;
}

core::HttpHeaders DiagClient::_identityHeaders() const {
  core::HttpHeaders headers;
  if (!_device) return headers;
  for (const auto& [name, value] : _device->headers()) {
    headers.emplaceBack(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  return headers;
}

QCoro::Task<DiagResult> DiagClient::send(QUrl manifestUrl, QByteArray body) {
  QList<QUrl> candidates{manifestUrl};
  candidates += core::alternateManifestUrls(manifestUrl, _bases);
  QList<QUrl> urls;
  for (const QUrl& candidate : candidates) {
    if (!core::isAllowedManifestScheme(candidate)) continue;
    if (auto url = diagUrlFor(candidate)) urls.append(*url);
  }
  if (urls.isEmpty()) co_return refused(DiagRefusal::unknownKey);

  for (const QUrl& url : urls) {
    try {
      const Response response = co_await _post(url, body, std::nullopt);
      co_return _interpret(response);
    } catch (const core::TransportError&) {
    } catch (const core::TimeoutError&) {
    }
  }
  co_return refused(DiagRefusal::network);
}

QCoro::Task<DiagResult> DiagClient::sendNative(QUrl manifestUrl, QByteArray body, QString requestId,
                                               StillOwned stillOwned) {
  if (!isRequestId(requestId) || !core::isAllowedManifestScheme(manifestUrl)) {
    co_return refused(DiagRefusal::rejected);
  }
  const std::optional<QUrl> reportUrl = diagUrlFor(manifestUrl);
  if (!reportUrl) co_return refused(DiagRefusal::unknownKey);
  try {
    co_return co_await _sendNative(*reportUrl, std::move(body), std::move(requestId),
                                   std::move(stillOwned));
  } catch (const core::TransportError&) {
  } catch (const core::TimeoutError&) {
  }
  co_return refused(DiagRefusal::network);
}

QCoro::Task<DiagResult> DiagClient::_sendNative(QUrl reportUrl, QByteArray body, QString requestId,
                                                StillOwned stillOwned) {
  if (!co_await stillOwned()) co_return refused(DiagRefusal::unavailable);

  const Response poll = co_await _get(diagStatusUrl(reportUrl, requestId));
  if (poll.status != 200) {
    if (poll.status == 404) co_return refused(DiagRefusal::unavailable, 404);
    co_return _interpret(poll);
  }
  const std::optional<Json> answer = jsonObject(poll.body);
  if (!answer) co_return refused(DiagRefusal::unavailable);
  std::optional<QString> acceptedId;
  const auto status = answer->find("status");
  const auto id = answer->find("id");
  if (status != answer->end() && *status == "accepted") {
    if (id == answer->end() || !id->is_string()) co_return refused(DiagRefusal::unavailable);
    acceptedId = QString::fromStdString(id->get<std::string>());
    if (!isReportId(*acceptedId)) co_return refused(DiagRefusal::unavailable);
  } else if (status == answer->end() || *status != "not_found") {
    co_return refused(DiagRefusal::unavailable);
  }

  if (!co_await stillOwned()) co_return refused(DiagRefusal::unavailable);

  const Response post = co_await _post(reportUrl, std::move(body), requestId);
  if (post.status == 409) {
    const std::optional<Json> conflict = jsonObject(post.body);
    if (conflict && conflict->value("error", Json()) == "idempotency_conflict") {
      co_return refused(DiagRefusal::rejected, 409);
    }
  }
  if (post.status == 200) {
    const QString reportId = _reportId(post.body);
    if (!isReportId(reportId) || (acceptedId && reportId != *acceptedId)) {
      co_return refused(DiagRefusal::unavailable);
    }
  }
  co_return _interpret(post);
}

QCoro::Task<DiagClient::Response> DiagClient::_post(QUrl url, QByteArray body,
                                                    std::optional<QString> requestId) {
  QNetworkRequest request(url);
  if (requestId) request.setRawHeader("Idempotency-Key", requestId->toLatin1());
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Content-Encoding", "gzip");
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("User-Agent", kUserAgent);
  for (const auto& [name, value] : _identityHeaders()) request.setRawHeader(name, value);
  QNetworkReply* reply = _http().manager().post(request, body);
  co_return co_await _await(reply, url.host());
}

QCoro::Task<DiagClient::Response> DiagClient::_get(QUrl url) {
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("User-Agent", kUserAgent);
  for (const auto& [name, value] : _identityHeaders()) request.setRawHeader(name, value);
  QNetworkReply* reply = _http().manager().get(request);
  co_return co_await _await(reply, url.host());
}

QCoro::Task<DiagClient::Response> DiagClient::_await(QNetworkReply* started, QString host) {
  QPointer<QNetworkReply> reply = started;
  // Nothing of this object is touched after the first wait: destroying the client (and the
  // reply with it) ends the waits.
  core::Scheduler& scheduler = _scheduler;
  const core::Duration limit = _timeout;
  try {
    co_await core::withTimeout(scheduler, core::replyHead(reply, scheduler), limit,
                               "no answer from the diagnostics server in time");
    co_await core::withTimeout(scheduler, core::replyEnd(reply, scheduler), limit,
                               "the diagnostics answer did not arrive in time");
  } catch (...) {
    core::discardReply(reply);
    throw;
  }
  if (!reply) throw core::TransportError(QNetworkReply::OperationCanceledError, host);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An answer with a status counts, whatever error Qt maps the status to; a connection cut
  // mid-body does not.
  if (!core::TransportError::isHttpAnswer(status, reply->error())) {
    const auto error = reply->error();
    core::discardReply(reply);
    throw core::TransportError(error, host);
  }
  Response response{status.toInt(), reply->readAll()};
  core::discardReply(reply);
  co_return response;
}

DiagResult DiagClient::_interpret(const Response& response) {
  switch (response.status) {
    case 200:
      return DiagSent{_reportId(response.body)};
    case 400:
    case 413:
      return refused(DiagRefusal::rejected, response.status);
    case 404:
      return refused(DiagRefusal::unknownKey, 404);
    case 409:
      return refused(DiagRefusal::moving, 409);
    case 429:
      return refused(DiagRefusal::tooOften, 429);
    default:
      return refused(DiagRefusal::unavailable, response.status);
  }
}

QString DiagClient::_reportId(const QByteArray& body) {
  const std::optional<Json> json = jsonObject(body);
  if (!json) return {};
  const auto id = json->find("id");
  if (id == json->end() || !id->is_string()) return {};
  return QString::fromStdString(id->get<std::string>());
}

}  // namespace qox::app
