#pragma once

#include <QObject>

#include "core/runtime/app_export.h"
#include "core/runtime/scheduler.h"

namespace qox::core {

// The production scheduler: Qt timers and queued calls on the thread that created it (the
// UI thread), the system clock and the steady clock.
class QOX_APP_EXPORT QtTimerScheduler final : public Scheduler {
 public:
  QtTimerScheduler();
  ~QtTimerScheduler() override;

  WallTime now() const override;
  MonoTime monotonicNow() const override;
  void post(std::function<void()> work) override;
  [[nodiscard]] Timer singleShot(Duration delay, std::function<void()> callback) override;
  [[nodiscard]] Timer periodic(Duration interval, std::function<void()> callback) override;

 private:
  Timer start(Duration delay, bool repeat, std::function<void()> callback);

  QObject _context;
};

}  // namespace qox::core
