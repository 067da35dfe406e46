#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace qox::app {

// The barrier under a dialog or sheet: it darkens what lies below and takes every mouse and
// wheel event, so nothing under it can be reached. A click released on it runs the tap action
// (closing what it lies under), when one is set.
class Scrim : public QWidget {
  Q_OBJECT

 public:
  static QColor color();

  explicit Scrim(std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::function<void()> _onTap;
  bool _pressed = false;
};

}  // namespace qox::app
