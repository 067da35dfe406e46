#include "app/views/scroll_column.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace qox::app {

ScrollColumn makeScrollColumn(QWidget* parent) {
  auto* area = new QScrollArea(parent);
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
