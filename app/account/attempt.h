#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace qox::app {

// How an awaited step ended: its value, or its failure.
template <typename T>
struct Attempt {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <>
struct Attempt<void> {
  std::exception_ptr failure;
};

// Awaits the step and gives its outcome instead of throwing, so that the caller may wait again
// while it handles a failure.
template <typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> step) {
  Attempt<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await step;
    } else {
      outcome.value.emplace(co_await step);
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace qox::app
