#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/timeout_error.h"
#include "core/runtime/with_timeout.h"

namespace qox::core {

// The overall time budget of one catalog fetch, shared by all its steps (and by every mirror
// the subscription tries). The timer starts at construction; when it fires, every step still
// bound to it fails with "the catalog fetch ran out of its budget", and later steps fail at
// once without starting. A cancelled deadline never fires.
class FetchDeadline {
 public:
  static constexpr const char* kMessage = "the catalog fetch ran out of its budget";

  FetchDeadline(Scheduler& scheduler, Duration budget);
  FetchDeadline(const FetchDeadline&) = delete;
  FetchDeadline& operator=(const FetchDeadline&) = delete;

  Duration budget() const { return _budget; }
  bool expired() const { return _expired; }
  void cancel();

  // The step's outcome, or the budget's TimeoutError when the budget runs out first. The step
  // is started only while budget is left.
  template <typename T>
  QCoro::Task<T> bound(std::function<QCoro::Task<T>()> step);

 private:
  void fire();
  TimeoutError error() const { return TimeoutError(kMessage, _budget); }

  Scheduler& _scheduler;
  Duration _budget;
  bool _expired = false;
  Timer _timer;
  std::uint64_t _nextId = 0;
  std::map<std::uint64_t, std::function<void()>> _waiting;
};

template <typename T>
QCoro::Task<T> FetchDeadline::bound(std::function<QCoro::Task<T>()> step) {
  if (_expired) throw error();
  auto gate = std::make_shared<OneShot<detail::Slot<T>>>(_scheduler);
  const std::uint64_t id = ++_nextId;
  _waiting.emplace(id,
                   [gate, failure = error()] { gate->setError(std::make_exception_ptr(failure)); });
  detail::settleWith<T>(step(), gate);
  struct Leave {
    std::map<std::uint64_t, std::function<void()>>& waiting;
    std::uint64_t id;
    ~Leave() { waiting.erase(id); }
  } leave{_waiting, id};
  if constexpr (std::is_void_v<T>) {
    co_await gate->wait();
  } else {
    co_return co_await gate->wait();
  }
}

}  // namespace qox::core
