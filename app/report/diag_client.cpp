/*
 * Posts a gzip report and turns the server's answer, or the lack of one, into a DiagResult. The
 * send method tries the manifest's own address and then the alternates, while sendNative keeps to
 * one address and polls the status of its request id before it posts. Requests end in _await,
 * which returns an HTTP answer whatever its status and throws on connection failures and
 * time-outs; the two public methods turn those into a network refusal.
 */
#include "app/report/diag_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <utility>

#include "app/report/diag_url.h"
#include "core/manifest/manifest_urls.h"
#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::app {
namespace {

// Also used after a time-out, when the request may have reached the server all the same.
DiagResult notSent(DiagRefusal refusal) { return DiagRefused{refusal, std::nullopt}; }

// ^[a-f0-9]{32}$
bool isRequestIdText(const QString& text) {
  // Upper-case letters fail too. What passes is plain ASCII, so toLatin1 in _post keeps the id
  // unchanged.
  if (text.size() != 32) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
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
  // Made at the first request unless the constructor was given one, then shared by later requests.
  if (!_client) _client = core::httpClientTrustingOnly();
  return *_client;
}

core::HttpHeaders DiagClient::_identityHeaders() const {
  core::HttpHeaders headers;
  // Without a device the request still goes out, just without identity headers.
  if (!_device) return headers;
  for (const auto& [name, value] : _device->headers()) {
    headers.emplaceBack(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  return headers;
}

QCoro::Task<DiagResult> DiagClient::send(QUrl manifestUrl, QByteArray body) {
  // The given address stays first, so alternates are asked only after it has failed.
  QList<QUrl> candidates{manifestUrl};
  candidates += core::alternateManifestUrls(manifestUrl, _bases);
  QList<QUrl> urls;
  for (const QUrl& candidate : candidates) {
    if (!core::isAllowedManifestScheme(candidate)) continue;
    if (auto url = diagUrlFor(candidate)) urls.append(*url);
  }
  // Nothing is left when each candidate had a disallowed scheme or gave no report address; no
  // request is made then.
  if (urls.isEmpty()) co_return notSent(DiagRefusal::unknownKey);

  for (const QUrl& url : urls) {
    try {
      const Response response = co_await _post(url, body, std::nullopt);
      // An answer ends the loop even when it is a refusal: if the first of three addresses replies
      // with status 500, the other two are not asked.
      co_return _interpret(response);
    } catch (const core::TransportError&) {
    } catch (const core::TimeoutError&) {
    }
  }
  co_return notSent(DiagRefusal::network);
}

QCoro::Task<DiagResult> DiagClient::sendNative(QUrl manifestUrl, QByteArray body, QString requestId,
                                               StillOwned stillOwned) {
  if (!isRequestIdText(requestId) || !core::isAllowedManifestScheme(manifestUrl)) {
    co_return notSent(DiagRefusal::rejected);
  }
  const std::optional<QUrl> reportUrl = diagUrlFor(manifestUrl);
  if (!reportUrl) co_return notSent(DiagRefusal::unknownKey);
  try {
    // Awaited inside the try, so that a failure of the poll and one of the post both end as a
    // network refusal, with no second attempt here.
    co_return co_await _sendNative(*reportUrl, std::move(body), std::move(requestId),
                                   std::move(stillOwned));
  } catch (const core::TransportError&) {
  } catch (const core::TimeoutError&) {
  }
  co_return notSent(DiagRefusal::network);
}

QCoro::Task<DiagResult> DiagClient::_sendNative(QUrl reportUrl, QByteArray body, QString requestId,
                                                StillOwned stillOwned) {
  if (!co_await stillOwned()) co_return notSent(DiagRefusal::unavailable);

  const Response poll = co_await _get(diagStatusUrl(reportUrl, requestId));
  PollOutcome outcome = _readPoll(poll);
  // A set end means the poll has settled the result, and the report is not posted. Otherwise the
  // poll's acceptedId goes on to _readPost.
  if (outcome.end) co_return *outcome.end;

  // Asked again because ownership may have changed while the poll was waiting.
  if (!co_await stillOwned()) co_return notSent(DiagRefusal::unavailable);

  const Response post = co_await _post(reportUrl, std::move(body), requestId);
  co_return _readPost(post, outcome.acceptedId);
}

QCoro::Task<DiagClient::Response> DiagClient::_post(QUrl url, QByteArray body,
                                                    std::optional<QString> requestId) {
  QNetworkRequest request(url);
  // Set for sendNative only; send passes no id.
  if (requestId) request.setRawHeader("Idempotency-Key", requestId->toLatin1());
  request.setRawHeader("Content-Type", "application/json");
  // The body goes out as given, so the caller must have compressed it already.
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
  // Becomes null when the reply is deleted during a wait, which a raw pointer would not show.
  QPointer<QNetworkReply> reply = started;
  // Nothing of this object is touched after the first wait: destroying the client (and the
  // reply with it) ends the waits.
  core::Scheduler& scheduler = _scheduler;
  const core::Duration limit = _timeout;
  try {
    // Each of the two waits gets the full limit. With a limit of 10 seconds, the head may take
    // nearly 10 and the rest nearly 10 more, so close to 20 in all.
    co_await core::withTimeout(scheduler, core::replyHead(reply, scheduler), limit,
                               "no answer from the diagnostics server in time");
    co_await core::withTimeout(scheduler, core::replyEnd(reply, scheduler), limit,
                               "the diagnostics answer did not arrive in time");
  } catch (...) {
    // After a time-out the reply may still be running, so it is discarded before the exception
    // goes on.
    core::discardReply(reply);
    throw;
  }
  // The waits can also end because the reply is gone; that counts as a cancelled transfer, and the
  // members below must not be reached.
  if (!reply) throw core::TransportError(QNetworkReply::OperationCanceledError, host);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An answer with a status counts, whatever error Qt maps the status to; a connection cut
  // mid-body does not.
  if (!core::TransportError::isHttpAnswer(status, reply->error())) {
    // Copied before the discard, after which the reply is no longer used; the status and body
    // below are taken in the same order.
    const auto error = reply->error();
    core::discardReply(reply);
    throw core::TransportError(error, host);
  }
  Response response{status.toInt(), reply->readAll()};
  core::discardReply(reply);
  co_return response;
}

}  // namespace qox::app
