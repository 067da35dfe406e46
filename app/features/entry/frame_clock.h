#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

class QWidget;

namespace qox::app {

// "After the next frame": runs work once a view's next frame has been drawn. Views that measure
// where something stands on screen wait on it, so the layout they measure is the one the user
// sees.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  // Runs the work once, after the view's next frame. Nothing runs once the view is gone or the
  // returned handle is dropped or cancelled.
  [[nodiscard]] virtual core::Subscription afterNextFrame(QWidget& view,
                                                          std::function<void()> work) = 0;
};

// The frame clock of the running app: asks the view to repaint and runs the work on the
// scheduler's queue once the view's paint event has been handled. A view that is not shown
// paints nothing, so the work runs at the latest after kFallback.
class PaintFrameClock final : public FrameClock {
 public:
  static constexpr core::Duration kFallback = std::chrono::milliseconds(100);

  explicit PaintFrameClock(core::Scheduler& scheduler) : _scheduler(scheduler) {}

  core::Subscription afterNextFrame(QWidget& view, std::function<void()> work) override;

 private:
  core::Scheduler& _scheduler;
};

}  // namespace qox::app
