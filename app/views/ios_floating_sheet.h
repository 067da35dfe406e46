#pragma once

#include <QWidget>

namespace qox::app {

// The wrapper every bottom sheet's panel floats in: a box at most 632 px wide whose narrow
// margins beside and below the panel close the sheet when tapped (the topmost route closes
// unless it refuses), while a tap anywhere on the panel, also where it shows nothing, never
// reaches them. The margins and the panel's guard are mere tap areas for screen readers.
class IosFloatingSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 632;
  static constexpr int kMargin = 8;

  // Takes the panel.
  explicit IosFloatingSheet(QWidget* child, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void _place();

  QWidget* _guard;
  QWidget* _child;
  bool _pressed = false;
};

}  // namespace qox::app
