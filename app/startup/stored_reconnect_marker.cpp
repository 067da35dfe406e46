#include "app/startup/stored_reconnect_marker.h"

#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/runtime/time_format.h"

namespace qox::app {
namespace {

constexpr const char* kTrue = "true";

// What the three keys held when the marker was taken.
struct Stored {
  bool flag = false;
  std::optional<std::int64_t> replacing;
  std::optional<std::int64_t> at;
  std::exception_ptr error;
};

// A stored integer: decimal digits with an optional minus sign, nothing else.
std::optional<std::int64_t> storedInteger(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

StoredReconnectMarker::StoredReconnectMarker(std::shared_ptr<PlainKeyValueFile> file)
    : _file(std::move(file)), _pool(std::make_unique<QThreadPool>()) {
  _pool->setMaxThreadCount(1);
}

StoredReconnectMarker::~StoredReconnectMarker() { _pool->waitForDone(); }

QCoro::Task<> StoredReconnectMarker::set(std::optional<std::int64_t> replacing,
                                         std::optional<core::WallTime> at) {
  if (replacing && !at) {
    throw std::invalid_argument("a marker that names the replaced build needs its time");
  }
  _setInThisRun = true;
  std::optional<std::int64_t> atMillis;
  if (replacing) atMillis = core::toEpochMillis(*at);
  // Reads asked for from now on wait for the change.
  _file->forgetPreloaded();
  QFuture<std::exception_ptr> future =
      QtConcurrent::run(_pool.get(), [file = _file, replacing, atMillis] {
        try {
          file->write(kFlagKey, kTrue);
          if (replacing) {
            file->write(kReplacingKey, std::to_string(*replacing));
            file->write(kAtKey, std::to_string(*atMillis));
          } else {
            file->remove(kReplacingKey);
            file->remove(kAtKey);
          }
          return std::exception_ptr();
        } catch (...) {
          return std::current_exception();
        }
      });
  const std::exception_ptr error = co_await future;
  if (error) std::rethrow_exception(error);
}

QCoro::Task<bool> StoredReconnectMarker::take(int build, core::WallTime now) {
  return _take(build, now);
}

QCoro::Task<bool> StoredReconnectMarker::take() { return _take(std::nullopt, std::nullopt); }

QCoro::Task<bool> StoredReconnectMarker::_take(std::optional<std::int64_t> build,
                                               std::optional<core::WallTime> now) {
  _setInThisRun = false;
  // Nothing of a marker in the file's preloaded reading of the start (none was set since):
  // nothing to take or to clear, and no trip to the worker.
  const auto knownFlag = _file->preloaded(kFlagKey);
  const auto knownReplacing = _file->preloaded(kReplacingKey);
  const auto knownAt = _file->preloaded(kAtKey);
  if (knownFlag && !*knownFlag && knownReplacing && !*knownReplacing && knownAt && !*knownAt) {
    co_return false;
  }
  // The take clears what it finds.
  _file->forgetPreloaded();
  QFuture<Stored> future = QtConcurrent::run(_pool.get(), [file = _file] {
    Stored stored;
    try {
      const auto flag = file->read(kFlagKey);
      const auto replacing = file->read(kReplacingKey);
      const auto at = file->read(kAtKey);
      stored.flag = flag == kTrue;
      stored.replacing = storedInteger(replacing);
      stored.at = storedInteger(at);
      // A value that is not the marker's own is cleared as well, so none outlives its take.
      if (flag) file->remove(kFlagKey);
      if (replacing) file->remove(kReplacingKey);
      if (at) file->remove(kAtKey);
    } catch (...) {
      stored.error = std::current_exception();
    }
    return stored;
  });
  const Stored stored = co_await future;
  if (stored.error) std::rethrow_exception(stored.error);
  if (!stored.flag) co_return false;
  if (!stored.replacing) co_return true;
  if (!build || *stored.replacing == *build || !stored.at || !now) co_return false;
  const std::int64_t elapsed = core::toEpochMillis(*now) - *stored.at;
  co_return elapsed >= 0 && elapsed <= kWindowMillis;
}

QCoro::Task<> StoredReconnectMarker::drop() {
  if (!_setInThisRun) co_return;
  co_await _take(std::nullopt, std::nullopt);
}

}  // namespace qox::app
