/*
 * Runs deferred work and timers on the event loop of the thread that owns the context object.
 * Queued calls and timers both hang on that object, so destroying the scheduler drops what has not
 * run yet.
 */
#include "core/runtime/qt_timer_scheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace qox::core {
namespace {

class QtTimerControl final : public TimerControl {
 public:
  explicit QtTimerControl(QTimer* timer) : _timer(timer) {}
  ~QtTimerControl() override { cancel(); }

  void cancel() override {
    if (_timer) {
      _timer->stop();
      _timer->deleteLater();
      _timer.clear();
    }
  }
  bool active() const override { return _timer && _timer->isActive(); }

 private:
  // Becomes null when the QTimer is deleted, after a one-shot fired or with the scheduler, so a
  // late cancel does nothing.
  QPointer<QTimer> _timer;
};

// For example, 1500 microseconds become 2 ms, and a negative delay becomes 0.
int toMilliseconds(Duration d) {
  // Qt timers count whole milliseconds; round up so a timer never fires early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero()));
  return static_cast<int>(std::min<std::int64_t>(ms.count(), std::numeric_limits<int>::max()));
}

}  // namespace

QtTimerScheduler::QtTimerScheduler() = default;
QtTimerScheduler::~QtTimerScheduler() = default;

WallTime QtTimerScheduler::now() const { return systemNow(); }

MonoTime QtTimerScheduler::monotonicNow() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void QtTimerScheduler::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&_context, std::move(work), Qt::QueuedConnection);
}

Timer QtTimerScheduler::singleShot(Duration delay, std::function<void()> callback) {
  return start(delay, false, std::move(callback));
}

Timer QtTimerScheduler::periodic(Duration interval, std::function<void()> callback) {
  // The floor of 1000 microseconds is 1 ms; a zero interval would fire on every pass of the event
  // loop.
  return start(std::max(interval, Duration{1000}), true, std::move(callback));
}

Timer QtTimerScheduler::start(Duration delay, bool repeat, std::function<void()> callback) {
  auto* timer = new QTimer(&_context);
  timer->setSingleShot(!repeat);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, repeat, callback = std::move(callback)] {
    // Deletion is deferred, so the timer and this closure survive the callback, even if it cancels
    // its own handle.
    if (!repeat) timer->deleteLater();
    callback();
  });
  timer->start(toMilliseconds(delay));
  return Timer(std::make_shared<QtTimerControl>(timer));
}

}  // namespace qox::core
