#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/timeout_error.h"

namespace qox::core {

namespace detail {

template <typename T>
using Slot = std::conditional_t<std::is_void_v<T>, Done, T>;

// Runs the step to its end and hands its outcome to the gate; an outcome that arrives after
// the gate was settled by something else is dropped.
template <typename T>
QCoro::Task<> settleWith(QCoro::Task<T> step, std::shared_ptr<OneShot<Slot<T>>> gate) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await step;
      gate->setValue(Done{});
    } else {
      gate->setValue(co_await step);
    }
  } catch (...) {
    gate->setError(std::current_exception());
  }
}

template <typename T>
QCoro::Task<T> awaitGate(std::shared_ptr<OneShot<Slot<T>>> gate) {
  if constexpr (std::is_void_v<T>) {
    co_await gate->wait();
  } else {
    co_return co_await gate->wait();
  }
}

}  // namespace detail

// The step's outcome, or a TimeoutError with `message` when `limit` passes first. A step that
// loses the race keeps running to its end (its owner aborts it); its outcome is dropped.
template <typename T>
QCoro::Task<T> withTimeout(Scheduler& scheduler, QCoro::Task<T> step, Duration limit,
                           std::string message) {
  auto gate = std::make_shared<OneShot<detail::Slot<T>>>(scheduler);
  detail::settleWith<T>(std::move(step), gate);
  const Timer timer = scheduler.singleShot(limit, [gate, limit, message = std::move(message)] {
    gate->setError(std::make_exception_ptr(TimeoutError(message, limit)));
  });
  if constexpr (std::is_void_v<T>) {
    co_await detail::awaitGate<T>(gate);
  } else {
    co_return co_await detail::awaitGate<T>(gate);
  }
}

}  // namespace qox::core
