#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/runtime/app_export.h"
#include "core/runtime/time.h"

namespace qox::core {

// What a timer handle controls; each scheduler supplies its own.
class QOX_APP_EXPORT TimerControl {
 public:
  virtual ~TimerControl() = default;
  virtual void cancel() = 0;
  virtual bool active() const = 0;
};

// Move-only handle of a one-shot or periodic timer. Destroying the handle cancels the timer,
// so a callback never outlives the object that asked for it. Cancelling from inside the
// timer's own callback is allowed.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<TimerControl> control) : _control(std::move(control)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      _control = std::move(other._control);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel() {
    if (_control) _control->cancel();
    _control.reset();
  }
  // True while the timer will still fire (a one-shot timer that fired is no longer active).
  bool active() const { return _control && _control->active(); }

 private:
  std::shared_ptr<TimerControl> _control;
};

// The one source of time and deferred work for the client: wall clock, monotonic clock,
// queued work and timers. Production runs on Qt's event loop; tests use a virtual clock.
class QOX_APP_EXPORT Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual WallTime now() const = 0;
  virtual MonoTime monotonicNow() const = 0;

  // Runs the work later on the scheduler's thread, after the current step has returned.
  // Posted work runs in the order it was posted.
  virtual void post(std::function<void()> work) = 0;

  [[nodiscard]] virtual Timer singleShot(Duration delay, std::function<void()> callback) = 0;
  // The interval must be positive.
  [[nodiscard]] virtual Timer periodic(Duration interval, std::function<void()> callback) = 0;

  // Completes after the delay has passed on this scheduler.
  QCoro::Task<> sleep(Duration delay);

  // A clock function reading this scheduler's wall clock. The scheduler must outlive it.
  Clock clock() const {
    return [this] { return now(); };
  }
};

}  // namespace qox::core
