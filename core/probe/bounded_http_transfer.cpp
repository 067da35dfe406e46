/*
 * Runs one GET and folds whatever happens into a TransferOutcome. The call waits for the head,
 * checks its status against the target, then counts the body bytes without keeping them until the
 * reply ends or the cap is passed. Both waits draw on one time limit. The reply's handlers and the
 * waiting coroutine share a Read object, and the reply is held through a QPointer, because it can
 * be destroyed while the call is suspended.
 */
#include "core/probe/bounded_http_transfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::core {

namespace {

TransferOutcome outcome(const HealthTarget& target, std::optional<TransferFailure> failure,
                        std::optional<int> status, std::int64_t bytes,
                        std::optional<std::string> detail = std::nullopt) {
  return TransferOutcome{target, failure, status, bytes, std::move(detail)};
}

std::string errorText(const QNetworkReply& reply, const HealthTarget& target) {
  return TransportError(reply.error(), QUrl(target.url).host()).text();
}

}  // namespace

// The body read: bytes counted as they come, ended by the reply's end or by the cap.
struct BoundedHttpTransfer::Read {
  explicit Read(Scheduler& scheduler) : ended(scheduler) {}
  std::int64_t bytes = 0;
  bool tooLong = false;
  OneShot<Done> ended;
};

BoundedHttpTransfer::BoundedHttpTransfer(Scheduler& scheduler)
    : _scheduler(scheduler), _client(std::make_unique<QNetworkAccessManager>()) {}

BoundedHttpTransfer::~BoundedHttpTransfer() = default;

// Replies are children of the manager that made them, so the search finds those still present.
// Aborting a running reply makes it emit finished, which ends the body wait of its call.
void BoundedHttpTransfer::close() {
  _closed = true;
  for (QNetworkReply* reply : _client->findChildren<QNetworkReply*>()) reply->abort();
}

// Target and budget are taken by value so that the coroutine frame owns them across its
// suspensions; references could dangle.
QCoro::Task<TransferOutcome> BoundedHttpTransfer::call(HealthTarget target,
                                                       PathHealthBudget budget) {
  const MonoTime started = _scheduler.monotonicNow();
  if (_closed) {
    co_return outcome(target, TransferFailure::error, std::nullopt, 0,
                      "the transfer client is closed");
  }
  QNetworkRequest request{QUrl(target.url)};
  request.setRawHeader("connection", "close");
  // Asks for the body without compression, so the bytes counted and capped are those of the
  // content itself.
  request.setRawHeader("accept-encoding", "identity");
  request.setRawHeader("cache-control", "no-cache");
  // A redirect is not followed: its 3xx status is compared with expectStatus like any other.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QPointer<QNetworkReply> reply = _client->get(request);

  // The head.
  try {
    co_await withTimeout(_scheduler, replyHead(reply, _scheduler), budget.timeLimit,
                         "no answer head in time");
  } catch (const TimeoutError&) {
    discardReply(reply);
    co_return outcome(target, TransferFailure::timeout, std::nullopt, 0);
  }
  // The reply may have been destroyed during the wait, so the pointer is tested before its first
  // use after it.
  if (!reply) {
    co_return outcome(target, TransferFailure::error, std::nullopt, 0,
                      "the transfer client is closed");
  }
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means that no HTTP answer came, as after a refused connection. The text is taken
  // before the reply is discarded, since it reads the reply's error.
  if (!statusAttribute.isValid()) {
    std::string detail = errorText(*reply, target);
    discardReply(reply);
    co_return outcome(target, TransferFailure::error, std::nullopt, 0, std::move(detail));
  }
  const int status = statusAttribute.toInt();
  if (status != target.expectStatus) {
    discardReply(reply);
    co_return outcome(target, TransferFailure::status, status, 0);
  }

  // The body, counted and capped.
  const std::int64_t limit = std::min(target.byteLimit, budget.byteAllowance);
  auto read = std::make_shared<Read>(_scheduler);
  const auto take = [reply, read, limit] {
    if (!reply || !reply->isOpen() || read->ended.isSet()) return;
    const QByteArray chunk = reply->readAll();
    read->bytes += chunk.size();
    // With a byteLimit of 1000 and a byteAllowance of 400 the cap is 400: 400 bytes pass, 401 do
    // not. The chunk is added whole, so the reported count can exceed the cap.
    if (read->bytes > limit) {
      read->tooLong = true;
      read->ended.setValue({});
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QObject::connect(reply, &QNetworkReply::finished, reply, [take, read] {
    take();
    read->ended.setValue({});
  });
  QObject::connect(reply, &QObject::destroyed, reply, [read] { read->ended.setValue({}); });
  // Data or the end may have come before the handlers were connected, and those signals are not
  // repeated; without these two steps the wait could run to its time limit.
  take();
  if (reply->isFinished()) read->ended.setValue({});

  const Duration spent = _scheduler.monotonicNow() - started;
  // The head's time is charged to the body: of a 5 s limit with 1.2 s spent, 3.8 s remain. An
  // overspent limit gives zero, not a negative wait.
  const Duration left = std::max(Duration{0}, budget.timeLimit - spent);
  const auto waitEnd = [](std::shared_ptr<Read> read) -> QCoro::Task<> {
    co_await read->ended.wait();
  };
  try {
    co_await withTimeout(_scheduler, waitEnd(read), left, "no complete body in time");
  } catch (const TimeoutError&) {
    discardReply(reply);
    co_return outcome(target, TransferFailure::timeout, status, read->bytes);
  }
  if (read->tooLong) {
    discardReply(reply);
    co_return outcome(target, TransferFailure::error, status, read->bytes,
                      "longer than " + std::to_string(limit) + " bytes");
  }
  if (!reply) {
    co_return outcome(target, TransferFailure::error, status, read->bytes,
                      "the transfer client is closed");
  }
  const bool failed = reply->error() != QNetworkReply::NoError;
  std::string detail = failed ? errorText(*reply, target) : std::string();
  discardReply(reply);
  if (!failed) co_return outcome(target, std::nullopt, status, read->bytes);
  // A reply that broke off after some bytes is partial; one that delivered nothing is a plain
  // error.
  co_return outcome(target, read->bytes == 0 ? TransferFailure::error : TransferFailure::partial,
                    status, read->bytes, std::move(detail));
}

}  // namespace qox::core
