#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/runtime/scheduler.h"

namespace qox::core {

// A result that is set once, by whichever source comes first, and awaited by one coroutine.
// Later values and errors are ignored. The waiter is resumed through the scheduler, never from
// inside the code that set the result (a signal handler, a timer callback).
template <typename T>
class OneShot {
 public:
  explicit OneShot(Scheduler& scheduler) : _scheduler(scheduler) {}
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  bool setValue(T value) {
    if (_result) return false;
    _result.emplace(std::in_place_index<0>, std::move(value));
    wake();
    return true;
  }
  bool setError(std::exception_ptr error) {
    if (_result) return false;
    _result.emplace(std::in_place_index<1>, std::move(error));
    wake();
    return true;
  }
  bool isSet() const { return _result.has_value(); }

  // co_await gate.wait(): the value, or the error rethrown.
  auto wait() {
    struct Awaiter {
      OneShot& gate;
      bool await_ready() const noexcept { return gate._result.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) { gate._waiter = waiter; }
      T await_resume() {
        if (gate._result->index() == 1) std::rethrow_exception(std::get<1>(*gate._result));
        return std::move(std::get<0>(*gate._result));
      }
    };
    return Awaiter{*this};
  }

 private:
  void wake() {
    if (auto waiter = std::exchange(_waiter, nullptr)) {
      _scheduler.post([waiter] { waiter.resume(); });
    }
  }

  Scheduler& _scheduler;
  std::optional<std::variant<T, std::exception_ptr>> _result;
  std::coroutine_handle<> _waiter;
};

// A value-less result for OneShot.
struct Done {};

}  // namespace qox::core
