/*
 * Draws a three-quarter arc whose start follows a repeating one-second animation. Each animation
 * value asks the owner to repaint, and paint reads the angle of that moment.
 */
#include "app/views/busy_indicator.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

#include "app/theme/animation_controller.h"

namespace qox::app {

namespace {

constexpr auto kTurn = std::chrono::seconds(1);

}  // namespace

BusyIndicator::BusyIndicator(core::Scheduler& scheduler, const State<bool>& motionOn,
                             QWidget& owner)
    : _owner(owner),
      _turn(std::make_unique<AnimationController>(scheduler, kTurn, motionOn, &owner)) {
  _frames = _turn->listen([this](double) { _owner.update(); });
}

// Ends the listener, which uses this object, while the animation still exists.
BusyIndicator::~BusyIndicator() { _frames.cancel(); }

void BusyIndicator::setRunning(bool running) {
  if (running == _running) return;
  _running = running;
  if (_running) {
    _turn->repeat();
  } else {
    _turn->stop();
    // Back to zero, so that a stopped ring rests with its start at the top.
    _turn->setValue(0);
  }
  _owner.update();
}

double BusyIndicator::angle() const { return _turn->value() * 360.0; }

void BusyIndicator::paint(QPainter& painter, const QRectF& box, const QColor& color) const {
  const double side = std::min(box.width(), box.height());
  // A side of 18 gives 2.25; below 16 the floor of 2 holds. The ring is inset by half of it to
  // keep the pen inside the box.
  const double stroke = std::max(2.0, side / 8);
  const QRectF ring(box.center().x() - side / 2 + stroke / 2,
                    box.center().y() - side / 2 + stroke / 2, side - stroke, side - stroke);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  // Qt counts angles anticlockwise from three o'clock, in sixteenths of a degree.
  const int start = static_cast<int>((90.0 - angle()) * 16);
  // A negative span runs clockwise. At a turn of 0.25 the angle is 90 and the start 0, three
  // o'clock.
  painter.drawArc(ring, start, -270 * 16);
  painter.restore();
}

}  // namespace qox::app
