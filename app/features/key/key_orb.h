#pragma once

#include <QRectF>
#include <QWidget>

#include "app/views/measured_views.h"

namespace qox::app {

// The key screen's ball: a box at most 300 px wide, two and a half times as wide as it is
// tall, in which the ball's square (0.28 of the width, its left edge at 0.36 of the width and
// its top at 0.15 of the height) is drawn scaled about its centre. The ball's box, as drawn, is
// measurable under kKey, which is where the entry's drop starts.
class KeyOrb : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "key-ball";
  static constexpr int kMaxWidth = 300;
  static constexpr double kAspect = 2.5;
  static constexpr double kIdleScale = 0.48;

  explicit KeyOrb(QWidget* parent = nullptr);

  double scale() const { return _scale; }
  void setScale(double scale);
  // While hidden the ball is not drawn (another view shows it) but keeps its place.
  bool ballHidden() const { return _hidden; }
  void setBallHidden(bool hidden);

  // The ball's square at full size, and as drawn now (scaled), in the widget's coordinates.
  QRectF ballSquare() const;
  QRectF ballRect() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _scale = kIdleScale;
  bool _hidden = false;
  MeasuredView _measured;
};

}  // namespace qox::app
