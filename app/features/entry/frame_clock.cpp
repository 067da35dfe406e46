#include "app/features/entry/frame_clock.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace qox::app {

namespace {

// One wait for a frame: it watches the view's paint events until the first one has been
// handled, then hands the work to the scheduler's queue.
class PaintFrameWait final : public QObject {
 public:
  PaintFrameWait(core::Scheduler& scheduler, QWidget& view, std::function<void()> work)
      : QObject(&view), _scheduler(scheduler), _work(std::move(work)) {
    view.installEventFilter(this);
    QPointer<PaintFrameWait> self(this);
    _fallback = _scheduler.singleShot(PaintFrameClock::kFallback, [self] {
      if (self) self->_release();
    });
    view.update();
  }

  // The wait ends without its work; it goes once the event loop runs again, so it may be
  // cancelled from inside its own work.
  void cancel() {
    if (_done) return;
    _done = true;
    _fallback.cancel();
    _work = nullptr;
    deleteLater();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !_painted) {
      // The filter sees the event before the view paints: the work waits for the queue.
      _painted = true;
      QPointer<PaintFrameWait> self(this);
      _scheduler.post([self] {
        if (self) self->_release();
      });
    }
    return false;
  }

 private:
  void _release() {
    if (_done) return;
    _done = true;
    _fallback.cancel();
    std::function<void()> work = std::move(_work);
    // The wait goes first: the work may ask for the next frame of the same view.
    deleteLater();
    if (work) work();
  }

  core::Scheduler& _scheduler;
  std::function<void()> _work;
  core::Timer _fallback;
  bool _painted = false;
  bool _done = false;
};

}  // namespace

core::Subscription PaintFrameClock::afterNextFrame(QWidget& view, std::function<void()> work) {
  QPointer<PaintFrameWait> wait(new PaintFrameWait(_scheduler, view, std::move(work)));
  return core::Subscription([wait] {
    if (wait) wait->cancel();
  });
}

}  // namespace qox::app
