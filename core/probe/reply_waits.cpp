#include "core/probe/reply_waits.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

#include "core/runtime/one_shot.h"

namespace qox::core {

namespace {

bool headArrived(const QNetworkReply& reply) {
  return reply.isFinished() || reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits for one of the reply's signals; a reply deleted meanwhile also ends the wait.
QCoro::Task<> untilSignal(QPointer<QNetworkReply> reply, Scheduler& scheduler, bool head) {
  auto gate = std::make_shared<OneShot<Done>>(scheduler);
  const auto open = [gate] { gate->setValue({}); };
  if (head) QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, open);
  QObject::connect(reply, &QNetworkReply::finished, reply, open);
  QObject::connect(reply, &QObject::destroyed, reply, open);
  co_await gate->wait();
}

}  // namespace

QCoro::Task<> replyHead(QPointer<QNetworkReply> reply, Scheduler& scheduler) {
  if (!reply || headArrived(*reply)) co_return;
  co_await untilSignal(reply, scheduler, true);
}

QCoro::Task<> replyEnd(QPointer<QNetworkReply> reply, Scheduler& scheduler) {
  if (!reply || reply->isFinished()) co_return;
  co_await untilSignal(reply, scheduler, false);
}

void discardReply(QPointer<QNetworkReply> reply) {
  if (!reply) return;
  // Aborting ends every wait on the reply before its signals are dropped.
  if (!reply->isFinished()) reply->abort();
  if (!reply) return;
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  reply->deleteLater();
}

}  // namespace qox::core
