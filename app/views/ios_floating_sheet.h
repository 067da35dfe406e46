#pragma once

#include <QWidget>

#include "app/views/accessible_control.h"

namespace qox::app {

// The wrapper every bottom sheet's panel floats in: a box at most 632 px wide whose narrow
// margins beside and below the panel close the sheet when tapped (the topmost route closes
// unless it refuses), while a tap anywhere on the panel, also where it shows nothing, never
// reaches them. Screen readers find one pane named as the panel it holds (the panel's own node
// is its only child); the margins are no control of their own, since the panel carries the
// sheet's close control.
class IosFloatingSheet : public QWidget, public AccessibleScope {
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

  QAccessible::Role accessibleRole() const override { return QAccessible::Pane; }
  QString accessibleLabel() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void _place();
  // Whether the point (the sheet's coordinates) lies in a margin, off the panel.
  bool _inMargin(QPoint at) const;

  QWidget* _child;
  bool _pressed = false;
};

}  // namespace qox::app
