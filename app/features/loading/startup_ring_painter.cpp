/*
 * Holds the look of one ring as an immutable value and strokes it on request. paint() takes its
 * angle from sweep(), so progress outside 0 to 1 is clamped before anything is drawn.
 */
#include "app/features/loading/startup_ring_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <numbers>

namespace qox::app {

StartupRingPainter::StartupRingPainter(double progress, QColor color, double strokeWidth)
    : _progress(progress), _color(color), _strokeWidth(strokeWidth) {}

double StartupRingPainter::sweep() const {
  return std::clamp(_progress, 0.0, 1.0) * 2 * std::numbers::pi;
}

void StartupRingPainter::paint(QPainter& painter, const QRectF& box) const {
  const double turn = sweep();
  if (turn <= 0) return;
  // The pen is centred on the path, so half of it would fall outside the box: a 1.5 stroke in a
  // 180 box runs on a 178.5 square.
  const double inset = _strokeWidth / 2;
  const QRectF arcBox = box.adjusted(inset, inset, -inset, -inset);
  // Qt counts angles in degrees counter-clockwise from 3 o'clock: 12 o'clock is 90, and a
  // clockwise sweep is negative.
  const double degrees = turn * 180 / std::numbers::pi;
  QPainterPath arc;
  // Without this move the path would begin at (0, 0) and arcTo() would add a line from there to
  // the arc.
  arc.arcMoveTo(arcBox, 90);
  arc.arcTo(arcBox, 90, -degrees);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(_color, _strokeWidth);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(arc);
  painter.restore();
}

bool StartupRingPainter::shouldRepaint(const StartupRingPainter& previous) const {
  return previous._progress != _progress || previous._strokeWidth != _strokeWidth ||
         previous._color != _color;
}

}  // namespace qox::app
