/*
 * Wraps an operation in a coroutine that catches whatever it throws, then drops the task.
 */
#include "app/container/run_unawaited.h"

#include <QDebug>

#include <exception>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

// Parameters are taken by value so the coroutine frame keeps the callable, and a lambda's
// captures, alive across suspensions.
QCoro::Task<> guarded(std::function<QCoro::Task<>()> operation, QString failurePrefix) {
  QString failure;
  try {
    co_await operation();
  } catch (...) {
    failure = QString::fromStdString(core::errorText(std::current_exception()));
  }
  // Tests for null, not empty, so an error with empty text is still printed.
  if (!failure.isNull()) qDebug().noquote() << failurePrefix + failure;
}

}  // namespace

void runUnawaited(std::function<QCoro::Task<>()> operation, QString failurePrefix) {
  guarded(std::move(operation), std::move(failurePrefix));
}

}  // namespace qox::app
