/*
 * Runs the blocking file calls on a worker and awaits their futures, so the caller's thread does
 * not wait for the file. Exceptions travel back as values and are thrown again in the awaiting
 * coroutine.
 */
#include "app/prefs/plain_preferences.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/prefs/plain_key_value_file.h"

namespace qox::app {
namespace {

struct Read {
  std::optional<std::string> text;
  std::exception_ptr error;
};

}  // namespace

PlainPreferences::PlainPreferences(std::shared_ptr<PlainKeyValueFile> file)
    : _file(std::move(file)), _pool(std::make_unique<QThreadPool>()) {
  // With a single thread the tasks run in the order they were queued, so a read asked for after a
  // write runs after it.
  _pool->setMaxThreadCount(1);
}

// Queued work is waited for as well as running work, so a change already handed over is still
// carried out.
PlainPreferences::~PlainPreferences() { _pool->waitForDone(); }

QCoro::Task<std::optional<std::string>> PlainPreferences::read(std::string key) {
  if (!_file) co_return std::nullopt;
  // A read of the start answers from the file's preloaded reading, without a trip to the worker.
  if (auto known = _file->preloaded(key)) co_return std::move(*known);
  // The task holds its own reference to the file and captures nothing of this object.
  QFuture<Read> reading = QtConcurrent::run(_pool.get(), [file = _file, key = std::move(key)] {
    Read read;
    try {
      read.text = file->read(key);
    } catch (...) {
      read.error = std::current_exception();
    }
    return read;
  });
  Read read = co_await reading;
  if (read.error) std::rethrow_exception(read.error);
  co_return std::move(read.text);
}

QCoro::Task<> PlainPreferences::write(std::string key, std::string value) {
  if (!_file) co_return;
  // Reads asked for from now on wait for the change.
  _file->forgetPreloaded();
  QFuture<std::exception_ptr> writing = QtConcurrent::run(
      _pool.get(), [file = _file, key = std::move(key), value = std::move(value)] {
        try {
          file->write(key, value);
          return std::exception_ptr();
        } catch (...) {
          return std::current_exception();
        }
      });
  const std::exception_ptr error = co_await writing;
  if (error) std::rethrow_exception(error);
}

}  // namespace qox::app
