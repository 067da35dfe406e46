#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace qox::app {

// A vertically scrolling column that lets the panel under it show through: no frame, no
// horizontal scrolling, no background of its own (the area, its viewport and the column), no focus
// of its own. The column's layout has no margins or spacing until the caller sets them.
struct ScrollColumn {
  QScrollArea* area;
  QWidget* column;
  QVBoxLayout* layout;
};
ScrollColumn makeScrollColumn(QWidget* parent);

}  // namespace qox::app
