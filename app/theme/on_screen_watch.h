#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace qox::app {

// Whether a widget can be seen: it is shown, and its window is neither minimised nor unexposed
// (another virtual desktop, a hidden compositor surface). Timers that only change what the
// widget shows run while it is on screen and stop when it goes; the callback hears each change.
// The widget may move to another window; the watch follows it (from the widget's next show
// event). The owner keeps the watch; it may outlive the widget, which then counts as gone.
class OnScreenWatch final : public QObject {
 public:
  OnScreenWatch(QWidget& widget, std::function<void(bool)> changed);
  ~OnScreenWatch() override;

  bool onScreen() const { return _onScreen; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _look() const;
  void _follow();
  void _recheck();

  QPointer<QWidget> _widget;
  QPointer<QWidget> _window;
  QPointer<QWindow> _handle;
  std::function<void(bool)> _changed;
  bool _onScreen = false;
  // The platform window's last exposure said it is not exposed.
  bool _unexposed = false;
};

}  // namespace qox::app
