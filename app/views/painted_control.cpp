/*
 * Turns mouse, keyboard and screen-reader input into one activate call, and tracks hover and focus
 * for the subclass's painting. Subclasses supply activate and may answer Escape through dismiss.
 */
#include "app/views/painted_control.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace qox::app {

PaintedControl::PaintedControl(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  adoptAccessibleInterface(*this);
}

bool PaintedControl::accessiblePress() {
  // Qt withholds mouse and key events from a disabled widget, but this call arrives directly and
  // needs its own check.
  if (!isEnabled()) return false;
  activate();
  return true;
}

void PaintedControl::mousePressEvent(QMouseEvent* event) {
  // The press is the control's, so the release comes back to it.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void PaintedControl::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the control does not activate it, so a press can be dragged off to back out.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void PaintedControl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    activate();
    return;
  }
  // An Escape that dismiss turns down goes to the base class, which leaves it for the parent.
  if (key == Qt::Key_Escape && dismiss()) return;
  QWidget::keyPressEvent(event);
}

void PaintedControl::focusInEvent(QFocusEvent* event) {
  _focusRing.focusIn(*event);
  update();
  QWidget::focusInEvent(event);
}

void PaintedControl::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QWidget::enterEvent(event);
}

void PaintedControl::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QWidget::leaveEvent(event);
}

void PaintedControl::focusOutEvent(QFocusEvent* event) {
  _focusRing.focusOut();
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace qox::app
