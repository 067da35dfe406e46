#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace qox::core {

class Scheduler;

// Resumes once the reply's answer head has arrived, or it has ended (or gone) without one.
QCoro::Task<> replyHead(QPointer<QNetworkReply> reply, Scheduler& scheduler);

// Resumes once the reply has ended (or gone).
QCoro::Task<> replyEnd(QPointer<QNetworkReply> reply, Scheduler& scheduler);

// Stops the reply for good: aborts it when it still runs, drops its signals and has it deleted.
void discardReply(QPointer<QNetworkReply> reply);

}  // namespace qox::core
