/*
 * Reads and writes one key of the plain preferences file on a worker thread, so the blocking file
 * calls stay off the caller's thread. Each operation queues a job and awaits its future; an error
 * travels back as an exception pointer and is raised again in the awaiting coroutine.
 */
#include "app/state/shared_preferences_prefs_store.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <qcoro/qcorofuture.h>

namespace qox::app {
namespace {

// What a worker hands back: the value, or the error to raise on the UI thread.
struct ReadOutcome {
  // Empty with no error set means that the key is missing.
  std::optional<std::string> value;
  std::exception_ptr error;
};

}  // namespace

SharedPreferencesPrefsStore::SharedPreferencesPrefsStore(std::shared_ptr<PlainKeyValueFile> file)
    : _file(std::move(file)), _pool(std::make_unique<QThreadPool>()) {
  // A single thread runs the jobs in the order queued, so a read started after a write sees its
  // text.
  _pool->setMaxThreadCount(1);
}

// Waits for queued jobs, so a write already started still reaches the file.
SharedPreferencesPrefsStore::~SharedPreferencesPrefsStore() { _pool->waitForDone(); }

QCoro::Task<std::optional<QString>> SharedPreferencesPrefsStore::read() {
  QFuture<ReadOutcome> future = QtConcurrent::run(_pool.get(), [file = _file] {
    ReadOutcome outcome;
    try {
      outcome.value = file->read(kKey);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  const ReadOutcome outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (!outcome.value) co_return std::nullopt;
  co_return QString::fromStdString(*outcome.value);
}

QCoro::Task<> SharedPreferencesPrefsStore::write(QString text) {
  QFuture<std::exception_ptr> future =
      QtConcurrent::run(_pool.get(), [file = _file, value = text.toStdString()] {
        try {
          file->write(kKey, value);
          return std::exception_ptr();
        } catch (...) {
          return std::current_exception();
        }
      });
  const std::exception_ptr error = co_await future;
  if (error) std::rethrow_exception(error);
}

}  // namespace qox::app
