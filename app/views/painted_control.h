#pragma once

#include <QWidget>

#include "app/views/accessible_control.h"
#include "app/views/focus_ring.h"

namespace qox::app {

// A control that paints itself (the language pair's row and chip, a selectable row): it takes
// keyboard focus and shows the focus ring only for keyboard focus, and it runs activate() on a
// left click released inside it, on Space or Enter, and on a screen reader's press, while it is
// enabled. Escape asks dismiss(). Subclasses paint (drawing focusRing() last) and tell screen
// readers what they are.
class PaintedControl : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  explicit PaintedControl(QWidget* parent = nullptr);

  bool accessiblePress() override;

 protected:
  virtual void activate() = 0;
  // Escape while focused; answers whether it was taken.
  virtual bool dismiss() { return false; }
  const FocusRing& focusRing() const { return _focusRing; }
  // The pointer is over the control; it repaints as the pointer comes and goes.
  bool hovered() const { return _hovered; }

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  FocusRing _focusRing;
  bool _hovered = false;
};

}  // namespace qox::app
