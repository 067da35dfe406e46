/*
 * Turns a one-shot timer into an awaitable pause. The awaiter owns the timer handle within the
 * suspended coroutine's frame, so destroying that frame cancels the wake-up.
 */
#include "core/runtime/scheduler.h"

namespace qox::core {
namespace {

class SleepAwaiter {
 public:
  SleepAwaiter(Scheduler& scheduler, Duration delay) : _scheduler(scheduler), _delay(delay) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    _timer = _scheduler.singleShot(_delay, [handle] { handle.resume(); });
  }
  void await_resume() noexcept {}

 private:
  Scheduler& _scheduler;
  Duration _delay;
  Timer _timer;
};

}  // namespace

QCoro::Task<> Scheduler::sleep(Duration delay) { co_await SleepAwaiter(*this, delay); }

}  // namespace qox::core
