#include "app/features/entry/entry_ball.h"

#include <QPainter>

#include "app/features/home/orb_layers.h"

namespace qox::app {

void paintEntryBall(QPainter& painter, const QRectF& box) {
  if (box.width() <= 0 || box.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(1, box.height() / box.width());
  OrbLayers::paintBase(painter, box.width());
  painter.restore();
}

}  // namespace qox::app
