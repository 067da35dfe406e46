#include "app/views/scroll_column.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qox::app {

namespace {

// Without a frame and with no scroll bar corner (no horizontal bar), the area itself draws
// nothing: its own paint events, which every repaint of a view in the column brings, end here
// instead of opening a painter for an empty frame.
class FramelessScrollArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Paint && frameShape() == QFrame::NoFrame) return true;
    return QScrollArea::event(event);
  }
};

}  // namespace

ScrollColumn makeScrollColumn(QWidget* parent) {
  auto* area = new FramelessScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  // The views in the column take the focus, not the area around them.
  area->setFocusPolicy(Qt::NoFocus);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  area->setWidget(column);
  // Set after setWidget, which turns the widget's background filling on.
  column->setAutoFillBackground(false);
  return {area, column, layout};
}

}  // namespace qox::app
