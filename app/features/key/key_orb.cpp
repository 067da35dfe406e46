/*
 * Places and paints the ball of the key screen from two inputs, its scale and whether it is
 * hidden. Painting and outside measuring both go through ballRect(), so what is measured is what
 * is drawn.
 */
#include "app/features/key/key_orb.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/features/entry/entry_ball.h"

namespace qox::app {

KeyOrb::KeyOrb(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kKey));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMaximumWidth(kMaxWidth);
  _measured = MeasuredView(QString::fromLatin1(kKey), *this, [this] { return ballRect(); });
}

void KeyOrb::setScale(double scale) {
  if (scale == _scale) return;
  _scale = scale;
  update();
}

void KeyOrb::setBallHidden(bool hidden) {
  if (hidden == _hidden) return;
  _hidden = hidden;
  update();
}

// At the full width of 300 the box is 120 high, so the square has side 84, left edge 108 and top
// 18.
QRectF KeyOrb::ballSquare() const {
  const double w = std::min<double>(width(), kMaxWidth);
  const double left = (width() - w) / 2;
  const double side = 0.28 * w;
  return QRectF(left + 0.36 * w, 0.15 * (w / kAspect), side, side);
}

// Scaling keeps the centre: at 0.48 the side of 84 becomes 40.32, still centred on (150, 60).
QRectF KeyOrb::ballRect() const {
  const QRectF square = ballSquare();
  const double side = square.width() * _scale;
  return QRectF(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
}

QSize KeyOrb::sizeHint() const { return QSize(kMaxWidth, heightForWidth(kMaxWidth)); }

int KeyOrb::heightForWidth(int width) const {
  return static_cast<int>(std::lround(std::min(width, kMaxWidth) / kAspect));
}

void KeyOrb::paintEvent(QPaintEvent*) {
  if (_hidden) return;
  QPainter painter(this);
  paintEntryBall(painter, ballRect());
}

}  // namespace qox::app
