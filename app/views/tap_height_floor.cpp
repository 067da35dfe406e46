/*
 * Wraps one row in a widget that reports at least the minimum height to its layout, keeps the row
 * at the top and relays presses and releases to it. heightForWidth and _place both start from
 * _rowHeight, so a label that wraps changes the reported height and the row's placement together.
 * A width change or a layout request leads to a fresh report and a fresh placement.
 */
#include "app/views/tap_height_floor.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

namespace qox::app {

TapHeightFloor::TapHeightFloor(QWidget* child, int minHeight, QWidget* parent)
    : QWidget(parent), _child(child), _minHeight(minHeight) {
  _child->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void TapHeightFloor::setMinHeight(int minHeight) {
  _minHeight = minHeight;
  updateGeometry();
}

int TapHeightFloor::_rowHeight(int width) const {
  return _child->hasHeightForWidth() ? _child->heightForWidth(width) : _child->sizeHint().height();
}

QSize TapHeightFloor::sizeHint() const {
  const QSize row = _child->sizeHint();
  return QSize(row.width(), std::max(row.height(), _minHeight));
}

QSize TapHeightFloor::minimumSizeHint() const {
  return QSize(_child->minimumSizeHint().width(), heightForWidth(width()));
}

int TapHeightFloor::heightForWidth(int width) const {
  return std::max(_rowHeight(width), _minHeight);
}

void TapHeightFloor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The row's height follows its width (a label that wraps): so does the floor's least height.
  if (event->oldSize().width() != event->size().width() &&
      heightForWidth(event->oldSize().width()) != heightForWidth(event->size().width())) {
    updateGeometry();
  }
  _place();
}

void TapHeightFloor::_place() {
  // A row of 30 in a floor of 48 stays 30 high and leaves 18 below it; a floor squeezed under the
  // row's height shrinks the row to fit.
  _child->setGeometry(0, 0, width(), std::min(_rowHeight(width()), height()));
}

bool TapHeightFloor::event(QEvent* event) {
  // No QLayout manages the row, so a change of its size hint arrives here as a layout request.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    _place();
  }
  return QWidget::event(event);
}

void TapHeightFloor::_forward(QMouseEvent& event) {
  if (_forwarding) return;
  // The floor under the row: the tap lands on the row's vertical middle.
  const QPointF local(event.position().x(), _child->height() / 2.0);
  // For a row 30 high, a press at y = 40 is sent on at y = 15.
  QMouseEvent onRow(event.type(), local, _child->mapToGlobal(local), event.button(),
                    event.buttons(), event.modifiers(), event.pointingDevice());
  _forwarding = true;
  QCoreApplication::sendEvent(_child, &onRow);
  _forwarding = false;
  // A press the row ignores stays ignored here, so Qt offers it to the floor's parent.
  event.setAccepted(onRow.isAccepted());
}

void TapHeightFloor::mousePressEvent(QMouseEvent* event) { _forward(*event); }

void TapHeightFloor::mouseReleaseEvent(QMouseEvent* event) { _forward(*event); }

}  // namespace qox::app
