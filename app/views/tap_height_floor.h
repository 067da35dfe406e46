#pragma once

#include <QWidget>

namespace qox::app {

// Gives a row at least minHeight of tap target without changing how it looks: the row keeps
// its own height at the top, and the floor below it, down to minHeight from the row's top,
// passes a press or release on to the row at the row's vertical middle, so the tap counts as a
// tap on the row. The extension reaches only downward, and only over the floor's own width; a
// row at least minHeight tall behaves like a plain box. A view placed over the floor keeps the
// taps in its own bounds.
class TapHeightFloor : public QWidget {
  Q_OBJECT

 public:
  // Takes the row.
  TapHeightFloor(QWidget* child, int minHeight, QWidget* parent = nullptr);

  QWidget* row() const { return _child; }
  int minHeight() const { return _minHeight; }
  void setMinHeight(int minHeight);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int _rowHeight(int width) const;
  void _place();
  void _forward(QMouseEvent& event);

  QWidget* _child;
  int _minHeight;
  // An event the row leaves comes back up here; it is not passed on again.
  bool _forwarding = false;
};

}  // namespace qox::app
