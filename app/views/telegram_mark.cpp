/*
 * Draws the logo through one static routine, shared by the widget's own paint event and by views
 * that paint it inline.
 */
#include "app/views/telegram_mark.h"

#include <QPainter>

#include <cmath>

#include "app/views/svg_images.h"

namespace qox::app {

TelegramMark::TelegramMark(double size, QWidget* parent) : QWidget(parent), _size(size) {
  // Rounded up so that a fractional size is not cut off: 20.5 gives a 21 pixel widget.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

QSize TelegramMark::sizeHint() const {
  const int side = static_cast<int>(std::ceil(_size));
  return QSize(side, side);
}

void TelegramMark::paint(QPainter& painter, const QRectF& box) {
  // The pixmap is requested at the device's pixel ratio to stay sharp on scaled screens.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSizeF side(std::min(box.width(), box.height()), std::min(box.width(), box.height()));
  const QPixmap pixmap = svgPixmap(QString::fromLatin1(kAsset), side, ratio);
  if (pixmap.isNull()) return;
  painter.drawPixmap(containRect(side, box).topLeft(), pixmap);
}

void TelegramMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(0, 0, _size, _size));
}

}  // namespace qox::app
