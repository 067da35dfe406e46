#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace qox::testing {

class FakeScheduler;

// Runs the real Qt event loop (for sockets and other real I/O) until the predicate holds or
// the real-time limit passes; with a fake scheduler, its posted work is run on each turn too.
// Answers whether the predicate held.
bool runUntil(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(10),
              FakeScheduler* scheduler = nullptr);

// Drives a task to its end on the real event loop (and the fake scheduler's posted work) and
// gives its result; rethrows what the task threw. Fails the test when it does not finish in
// time.
template <typename T>
T runTask(QCoro::Task<T> task, FakeScheduler* scheduler = nullptr,
          std::chrono::milliseconds timeout = std::chrono::seconds(10));

void failNotFinished();

namespace detail {
template <typename T>
struct TaskOutcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
};
template <>
struct TaskOutcome<void> {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      outcome->value.emplace(co_await task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}
}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, FakeScheduler* scheduler, std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<detail::TaskOutcome<T>>();
  auto runner = detail::capture<T>(std::move(task), outcome);
  if (!runUntil([&] { return outcome->done; }, timeout, scheduler)) failNotFinished();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace qox::testing
