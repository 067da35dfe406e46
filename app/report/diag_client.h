#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/report/diag_result.h"
#include "core/device/device_identity.h"
#include "core/network/pinned_http_client.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/time.h"

namespace qox::app {

// Delivers an encoded problem report to the diagnostics endpoint beside the user's manifest
// URL, over its own client that trusts only the built-in roots. `send` posts once, falling
// over to the same key on the other built-in base when the network fails; `sendNative` sends
// one stored attempt idempotently: it polls whether the request id was already taken, posts
// with the id as Idempotency-Key, and checks that the answer names the same report.
//
// Every request waits at most `timeout` for its answer's head and as long again for its
// body, on the scheduler's clock; redirects are not followed. HTTP statuses become
// refusals; transport failures and time-outs become `network`; other errors propagate. Lives
// on the thread that made it.
class DiagClient {
 public:
  static constexpr core::Duration kTimeout = std::chrono::seconds(20);
  static constexpr const char* kUserAgent = "QOX/1.0 (+qox-app)";

  // Answers whether the attempt still belongs to the signed-in owner.
  using StillOwned = std::function<QCoro::Task<bool>()>;

  // `bases` are the two built-in catalog bases, primary first; `device` the identity the
  // requests carry, if any. Without `http`, a client trusting only the built-in roots is made
  // on first use.
  DiagClient(core::Scheduler& scheduler, QList<QUrl> bases,
             std::optional<core::DeviceIdentity> device,
             std::unique_ptr<core::PinnedHttpClient> http = nullptr,
             core::Duration timeout = kTimeout);
  ~DiagClient();
  DiagClient(const DiagClient&) = delete;
  DiagClient& operator=(const DiagClient&) = delete;

  const QList<QUrl>& bases() const { return _bases; }
  const std::optional<core::DeviceIdentity>& device() const { return _device; }
  core::Duration timeout() const { return _timeout; }

  // Posts the body to the manifest URL's report URL, then to the same key's report URL on the
  // other base while the network fails. An https manifest URL with a report URL is needed;
  // without one, unknownKey is given and nothing is sent.
  QCoro::Task<DiagResult> send(QUrl manifestUrl, QByteArray body);
  // Sends one attempt: the request id is 32 lower-case hexadecimal digits and the manifest URL
  // https (else rejected, nothing sent); only the manifest URL's own report URL is used.
  QCoro::Task<DiagResult> sendNative(QUrl manifestUrl, QByteArray body, QString requestId,
                                     StillOwned stillOwned);

  // One answer of the diagnostics endpoint.
  struct Response {
    int status = 0;
    QByteArray body;
  };
  // What the poll for a request id says: the result that ends the attempt there, or the id of
  // the report the service already took under it (none when it took none).
  struct PollOutcome {
    std::optional<DiagResult> end;
    std::optional<QString> acceptedId;
  };

  // The readers of the endpoint's answers (each takes any status and body).
  static DiagResult _interpret(const Response& response);
  static PollOutcome _readPoll(const Response& poll);
  // The idempotent post's answer, after a poll that named acceptedId.
  static DiagResult _readPost(const Response& post, const std::optional<QString>& acceptedId);
  // The "id" text of a JSON object body; "" for anything else.
  static QString _reportId(const QByteArray& body);

 private:
  // One POST of the body, with "Idempotency-Key" when a request id is given.
  QCoro::Task<Response> _post(QUrl url, QByteArray body, std::optional<QString> requestId);
  QCoro::Task<Response> _get(QUrl url);
  // Waits for the reply under the head and body limits; throws TimeoutError or
  // TransportError when no answer with a status came.
  QCoro::Task<Response> _await(QNetworkReply* reply, QString host);
  QCoro::Task<DiagResult> _sendNative(QUrl reportUrl, QByteArray body, QString requestId,
                                      StillOwned stillOwned);

  core::HttpHeaders _identityHeaders() const;
  core::PinnedHttpClient& _http();

  core::Scheduler& _scheduler;
  QList<QUrl> _bases;
  std::optional<core::DeviceIdentity> _device;
  std::unique_ptr<core::PinnedHttpClient> _client;
  core::Duration _timeout;
};

}  // namespace qox::app
