#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace qox::app {

// The start-up ring: one arc from 12 o'clock running clockwise through the share of the circle
// that the progress gives, stroked with rounded caps on the square inset by half the stroke.
// There is no track under the arc; at no progress nothing is drawn.
class StartupRingPainter {
 public:
  static constexpr double kStrokeWidth = 1.5;

  StartupRingPainter(double progress, QColor color, double strokeWidth = kStrokeWidth);

  double progress() const { return _progress; }
  QColor color() const { return _color; }
  double strokeWidth() const { return _strokeWidth; }
  // The arc's sweep in radians: the progress clamped to 0..1, times a full turn.
  double sweep() const;

  // Paints the arc on the square box (logical pixels).
  void paint(QPainter& painter, const QRectF& box) const;
  // Whether a ring that this painter replaces looks different.
  bool shouldRepaint(const StartupRingPainter& previous) const;

 private:
  double _progress;
  QColor _color;
  double _strokeWidth;
};

}  // namespace qox::app
