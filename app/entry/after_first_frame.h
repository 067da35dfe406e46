#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/runtime/scheduler.h"

class QWidget;

namespace qox::app {

// Start-up work that the first frame of the app's root view does not need, held back until
// that frame is on screen: until the first paint event of the watched view, or of a widget
// inside it, has been handled; at the latest once the fallback delay after construction has
// passed (a window that stays hidden paints nothing). The work then runs once, in the order it
// was given, on the UI thread; work given later runs at once (posted).
class AfterFirstFrame final : public QObject {
 public:
  static constexpr core::Duration kFallback = std::chrono::seconds(3);

  explicit AfterFirstFrame(core::Scheduler& scheduler, core::Duration fallback = kFallback);
  ~AfterFirstFrame() override;

  void run(std::function<void()> work);
  // Completes once the held work has been released (at once when it has been).
  QCoro::Task<> passed();
  // The view whose first paint releases the work (the application's events are watched until
  // then).
  void watch(QWidget* view);
  // Releases the work once the delay has passed, unless something releases it before.
  void releaseAfter(core::Duration delay);
  bool released() const { return _released; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void release();
  void stopWatching();

  core::Scheduler& _scheduler;
  std::vector<std::function<void()>> _held;
  QWidget* _view = nullptr;
  bool _released = false;
  bool _releasing = false;
  core::Timer _fallback;
  core::Timer _delay;
};

}  // namespace qox::app
