#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::core {

// A broadcast stream of values. Any number of listeners; each receives the values published
// after it subscribed, in publication order, delivered through the scheduler after the
// publishing step has returned. Nothing is replayed to a late listener. After close() no value
// published later reaches anyone; values published before it are still delivered. The owner
// may hear when listeners come and go (onListenersChanged), to make values only while someone
// takes them.
template <typename T>
class EventStream {
 public:
  using Listener = std::function<void(const T&)>;

  explicit EventStream(Scheduler& scheduler)
      : _scheduler(scheduler), _state(std::make_shared<State>()) {}
  ~EventStream() { close(); }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  [[nodiscard]] Subscription listen(Listener listener) {
    if (_state->closed) return {};
    const std::uint64_t id = ++_state->nextId;
    _state->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
    if (_state->changed) _state->changed();
    std::weak_ptr<State> weak = _state;
    return Subscription([weak, id] {
      auto state = weak.lock();
      if (!state) return;
      const auto removed =
          std::erase_if(state->listeners, [id](const Entry& e) { return e.id == id; });
      if (removed > 0 && state->changed) state->changed();
    });
  }

  // Called after every listener that comes and every one that goes, until close(). A copy of
  // the stream's state may outlive the stream in posted deliveries: the callback goes with
  // close(), which the destructor calls.
  void onListenersChanged(std::function<void()> changed) { _state->changed = std::move(changed); }

  void publish(T value) {
    if (_state->closed || _state->listeners.empty()) return;
    // The listeners registered now receive the value, unless they leave before delivery.
    std::vector<std::uint64_t> targets;
    targets.reserve(_state->listeners.size());
    for (const auto& entry : _state->listeners) targets.push_back(entry.id);
    _scheduler.post([state = _state, targets = std::move(targets), value = std::move(value)] {
      for (const auto id : targets) {
        std::shared_ptr<Listener> listener;
        for (const auto& entry : state->listeners) {
          if (entry.id == id) listener = entry.listener;
        }
        if (listener) (*listener)(value);
      }
    });
  }

  void close() {
    if (_state->closed) return;
    _state->closed = true;
    _state->changed = nullptr;
    // Values already published still reach their listeners; the list is dropped after them.
    _scheduler.post([state = _state] { state->listeners.clear(); });
  }

  bool closed() const { return _state->closed; }
  std::size_t listenerCount() const { return _state->listeners.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> listener;
  };
  struct State {
    std::vector<Entry> listeners;
    std::uint64_t nextId = 0;
    bool closed = false;
    std::function<void()> changed;
  };

  Scheduler& _scheduler;
  std::shared_ptr<State> _state;
};

}  // namespace qox::core
