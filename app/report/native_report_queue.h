#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "app/report/native_report_store.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// Runs the report state's store operations one after another, in the order they were asked
// for. A failed operation passes its error to its caller and does not hold up the next one.
// Lives on the UI thread, longer than the operations it runs.
class NativeReportQueue {
 public:
  NativeReportQueue(core::Scheduler& scheduler, NativeReportStore& store)
      : _scheduler(scheduler), _store(store) {}
  NativeReportQueue(const NativeReportQueue&) = delete;
  NativeReportQueue& operator=(const NativeReportQueue&) = delete;

  NativeReportStore& store() { return _store; }

  // Waits for the operation asked for before, then runs this one; its result or error.
  template <typename T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
    auto marker = std::make_shared<core::OneShot<core::Done>>(_scheduler);
    auto previous = std::exchange(_tail, marker);
    if (previous) co_await previous->wait();
    // Tasks are named before they are awaited: no temporary lives across a suspension.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        QCoro::Task<T> running = operation();
        co_await running;
      } catch (...) {
        failure = std::current_exception();
      }
      _finish(marker);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        QCoro::Task<T> running = operation();
        result.emplace(co_await running);
      } catch (...) {
        failure = std::current_exception();
      }
      _finish(marker);
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  // Whether an operation runs or waits.
  bool busy() const { return static_cast<bool>(_tail); }

 private:
  void _finish(const std::shared_ptr<core::OneShot<core::Done>>& marker) {
    marker->setValue(core::Done{});
    if (_tail == marker) _tail.reset();
  }

  core::Scheduler& _scheduler;
  NativeReportStore& _store;
  std::shared_ptr<core::OneShot<core::Done>> _tail;
};

}  // namespace qox::app
