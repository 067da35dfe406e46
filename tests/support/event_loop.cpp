/*
 * Turns the Qt event loop by hand, along with a fake scheduler's posted work, until a condition
 * holds or real time runs out.
 */
#include "tests/support/event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <stdexcept>

#include "tests/support/fake_scheduler.h"

namespace qox::testing {

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
              FakeScheduler* scheduler) {
  QDeadlineTimer deadline(timeout);
  while (true) {
    if (scheduler) scheduler->runPending();
    if (predicate()) return true;
    // Checked after the predicate, so even a zero timeout gives it one look.
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents leaves deferred deletes alone, so objects passed to deleteLater are freed
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (scheduler == nullptr || scheduler->pendingWork() == 0) QThread::usleep(200);
  }
}

void failNotFinished() { throw std::runtime_error("the task did not finish in time"); }

}  // namespace qox::testing
