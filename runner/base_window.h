#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QEvent;

namespace qox::runner {

// The runner's top-level window: a fixed logical size at a given position, a caption with the
// system menu and a minimise button (no sizing, no maximise), created hidden, one embedded child
// filling it, and a title bar that follows the user's light or dark app theme where the system
// has one. Closing it for good ends the event loop when asked to.
class BaseWindow : public QWidget {
 public:
  BaseWindow();
  ~BaseWindow() override;

  // Creates the native window, hidden, with the title, the position of its frame and the size of
  // its content in logical pixels; then runs afterCreate. False when the window cannot be made.
  bool createScaled(const QString& title, QPoint origin, QSize size);

  // Makes the child the window's content, filling it and taking the focus.
  void embedChild(QWidget* child);
  QWidget* childContent() const { return _childContent; }

  // With true, closing the window for good ends the event loop, and only that: a window hidden
  // while the tray notice shows keeps the program running whatever other windows close.
  void setQuitWhenDestroyed(bool quit);

  // Shows the window in its normal state; answers whether it was visible before.
  bool showNormalWindow();

  // The window was closed for good (its close was not refused); it is never shown again.
  bool isGone() const { return _gone; }

 protected:
  virtual bool afterCreate() { return true; }
  virtual void beforeDestroy() {}

  // Accepts the close: the window is gone, beforeDestroy runs, and the event loop ends when
  // asked to.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool _quitWhenDestroyed = false;
  bool _created = false;
  bool _gone = false;
  QWidget* _childContent = nullptr;
};

}  // namespace qox::runner
