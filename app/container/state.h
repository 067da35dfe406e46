#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/subscription.h"

namespace qox::app {

// How a State cell decides that a new value is a change. Values compare with ==; records that
// are compared by identity travel as shared pointers, so == compares the pointers.
template <typename T>
struct StateEquality {
  bool operator()(const T& a, const T& b) const { return a == b; }
};

// A plain value with listeners. Listeners are called synchronously, in registration order, only
// when the value changes; a listener may cancel itself or others, or set the value again (the
// nested change is delivered in full before the outer one continues to the remaining listeners,
// which then see the newest value).
template <typename T, typename Equal = StateEquality<T>>
class State {
 public:
  using Listener = std::function<void(const T&)>;

  explicit State(T initial = T{})
      : _value(std::move(initial)), _shared(std::make_shared<Shared>()) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { _shared->listeners.clear(); }

  const T& get() const { return _value; }

  // Replaces the value; returns whether it changed (and listeners were called).
  bool set(T value) {
    if (Equal{}(_value, value)) return false;
    _value = std::move(value);
    notify();
    return true;
  }

  // Registers a listener; with fireImmediately it is called once now with the current value.
  // Listening leaves the value alone, so a read-only cell can be listened to.
  [[nodiscard]] core::Subscription listen(Listener listener, bool fireImmediately = false) const {
    const std::uint64_t id = ++_shared->nextId;
    auto shared = std::make_shared<Listener>(std::move(listener));
    _shared->listeners.push_back({id, shared});
    std::weak_ptr<Shared> weak = _shared;
    core::Subscription subscription([weak, id] {
      if (auto state = weak.lock())
        std::erase_if(state->listeners, [id](const Entry& e) { return e.id == id; });
    });
    if (fireImmediately) (*shared)(_value);
    return subscription;
  }

  std::size_t listenerCount() const { return _shared->listeners.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> listener;
  };
  struct Shared {
    std::uint64_t nextId = 0;
    std::vector<Entry> listeners;
  };

  void notify() {
    // Snapshot the registrations so listeners may subscribe or cancel while being called; a
    // cancelled listener is not called afterwards.
    auto shared = _shared;
    std::vector<std::uint64_t> ids;
    ids.reserve(shared->listeners.size());
    for (const auto& entry : shared->listeners) ids.push_back(entry.id);
    for (const auto id : ids) {
      std::shared_ptr<Listener> listener;
      for (const auto& entry : shared->listeners) {
        if (entry.id == id) listener = entry.listener;
      }
      if (listener) (*listener)(_value);
    }
  }

  T _value;
  std::shared_ptr<Shared> _shared;
};

}  // namespace qox::app
