#pragma once

#include <QDebug>

#include <exception>
#include <utility>

#include <qcoro/qcorotask.h>

namespace qox::app {

// Runs a screen's task that nobody waits for (started by a tap): a failure that escapes it ends
// here with a debug line naming the area and the task, never with the failure's text (it may
// carry an address or a code).
inline QCoro::Task<> unawaited(QCoro::Task<> task, const char* what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qDebug("account: %s ended with a failure of type %s", what, typeid(e).name());
  } catch (...) {
    qDebug("account: %s ended with a failure", what);
  }
}

}  // namespace qox::app
