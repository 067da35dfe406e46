#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace qox::app {

// The state of a value that arrives asynchronously: loading, a value, or an error. While
// loading again or after an error it still carries the last value it had, so a reader can
// keep showing it. Two states are equal when kind, value and the very same error agree.
template <typename T>
class AsyncValue {
 public:
  // Nothing yet.
  AsyncValue() = default;

  static AsyncValue loading(std::optional<T> previous = std::nullopt) {
    AsyncValue state;
    state._value = std::move(previous);
    return state;
  }
  static AsyncValue data(T value) {
    AsyncValue state;
    state._loading = false;
    state._value = std::move(value);
    return state;
  }
  static AsyncValue failure(std::exception_ptr error, std::optional<T> previous = std::nullopt) {
    AsyncValue state;
    state._loading = false;
    state._error = std::move(error);
    state._value = std::move(previous);
    return state;
  }

  bool isLoading() const { return _loading; }
  bool hasError() const { return static_cast<bool>(_error); }
  // The value of this state, or while loading or failed the one it had before, if any.
  const std::optional<T>& value() const { return _value; }
  // The value only when it is this state's own (not loading, no error).
  bool hasData() const { return !_loading && !_error && _value.has_value(); }
  const std::exception_ptr& error() const { return _error; }

  // The same value, loading again.
  AsyncValue reloading() const { return loading(_value); }

  bool operator==(const AsyncValue& other) const {
    return _loading == other._loading && _error == other._error && _value == other._value;
  }

 private:
  bool _loading = true;
  std::optional<T> _value;
  std::exception_ptr _error;
};

}  // namespace qox::app
