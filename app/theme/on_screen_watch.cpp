#include "app/theme/on_screen_watch.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace qox::app {

OnScreenWatch::OnScreenWatch(QWidget& widget, std::function<void(bool)> changed)
    : _widget(&widget), _changed(std::move(changed)) {
  widget.installEventFilter(this);
  _follow();
  _onScreen = _look();
}

OnScreenWatch::~OnScreenWatch() {
  if (_widget) _widget->removeEventFilter(this);
  if (_window) _window->removeEventFilter(this);
  if (_handle) _handle->removeEventFilter(this);
}

bool OnScreenWatch::_look() const {
  if (!_widget || !_widget->isVisible()) return false;
  // A minimised window's widgets stay visible to Qt; only their show and hide events say so.
  const QWidget* window = _widget->window();
  if (window->isMinimized()) return false;
  return !_unexposed;
}

// Listens to the widget's current window and its platform window, which exists once shown.
void OnScreenWatch::_follow() {
  QWidget* window = _widget ? _widget->window() : nullptr;
  if (window != _window) {
    if (_window && _window != _widget) _window->removeEventFilter(this);
    _window = window;
    if (_window && _window != _widget) _window->installEventFilter(this);
  }
  QWindow* handle = _window ? _window->windowHandle() : nullptr;
  if (handle != _handle) {
    if (_handle) _handle->removeEventFilter(this);
    _handle = handle;
    _unexposed = false;
    if (_handle) _handle->installEventFilter(this);
  }
}

void OnScreenWatch::_recheck() {
  _follow();
  const bool now = _look();
  if (now == _onScreen) return;
  _onScreen = now;
  if (_changed) _changed(now);
}

bool OnScreenWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
      // Seen before the widget handles it: its state is already the new one.
      _recheck();
      break;
    case QEvent::Expose:
      // A window counts as exposed until the platform says otherwise: the first exposure of a
      // window just shown comes later, with the event loop.
      if (watched == _handle) _unexposed = !_handle->isExposed();
      _recheck();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qox::app
