/*
 * Holds start-up callables in a list until release() runs them in the order given. A paint event
 * seen through the application-wide event filter, the fallback timer and the releaseAfter timer
 * all lead to release(); the first to arrive does the work and later ones find _released set.
 * Afterwards run() posts to the scheduler instead of queuing.
 */
#include "app/entry/after_first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

#include "core/runtime/one_shot.h"

namespace qox::app {

AfterFirstFrame::AfterFirstFrame(core::Scheduler& scheduler, core::Duration fallback)
    : _scheduler(scheduler) {
  QPointer<AfterFirstFrame> self(this);
  _fallback = _scheduler.singleShot(fallback, [self] {
    if (self) self->release();
  });
}

AfterFirstFrame::~AfterFirstFrame() {
  _fallback.cancel();
  _delay.cancel();
  stopWatching();
}

void AfterFirstFrame::run(std::function<void()> work) {
  if (!_released) {
    _held.push_back(std::move(work));
    return;
  }
  _scheduler.post(std::move(work));
}

QCoro::Task<> AfterFirstFrame::passed() {
  if (_released) co_return;
  auto done = std::make_shared<core::OneShot<core::Done>>(_scheduler);
  run([done] { done->setValue(core::Done{}); });
  co_await done->wait();
}

void AfterFirstFrame::watch(QWidget* view) {
  if (_released || !view || _view) return;
  _view = view;
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->installEventFilter(this);
  }
}

void AfterFirstFrame::releaseAfter(core::Duration delay) {
  if (_released || _delay.active()) return;
  QPointer<AfterFirstFrame> self(this);
  _delay = _scheduler.singleShot(delay, [self] {
    if (self) self->release();
  });
}

bool AfterFirstFrame::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events of the whole application, so the type check must come before the cast
  // below. _releasing keeps a second paint from posting a second release.
  if (event->type() != QEvent::Paint || !watched->isWidgetType() || _releasing) return false;
  for (auto* widget = static_cast<QWidget*>(watched); widget; widget = widget->parentWidget()) {
    if (widget != _view) continue;
    // The frame is finished (painted and flushed) once the event loop runs again; the work
    // waits one more turn, behind whatever the frame itself left queued.
    _releasing = true;
    QPointer<AfterFirstFrame> self(this);
    _scheduler.post([self] {
      if (!self) return;
      self->_scheduler.post([self] {
        if (self) self->release();
      });
    });
    break;
  }
  return false;
}

void AfterFirstFrame::release() {
  if (_released) return;
  // Set before the held work runs: a callable that calls run() again is then posted, not added to
  // a list that is already being drained.
  _released = true;
  _fallback.cancel();
  _delay.cancel();
  stopWatching();
  std::vector<std::function<void()>> held = std::move(_held);
  _held.clear();
  for (auto& work : held) work();
}

void AfterFirstFrame::stopWatching() {
  if (!_view) return;
  _view = nullptr;
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->removeEventFilter(this);
  }
}

}  // namespace qox::app
