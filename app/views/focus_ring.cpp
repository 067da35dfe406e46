/*
 * Decides at focus-in, from the reason given, whether the ring shows, and keeps that until the
 * next focus event. The owning control must pass on its focus events and call paint.
 */
#include "app/views/focus_ring.h"

#include <QFocusEvent>
#include <QPainter>

#include "app/theme/qox_theme.h"

namespace qox::app {

void FocusRing::focusIn(const QFocusEvent& event) {
  const Qt::FocusReason reason = event.reason();
  _shown = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

void FocusRing::paint(QPainter& painter, const QRectF& box, double radius) const {
  if (!_shown) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(qoxTheme().focus, 2));
  painter.setBrush(Qt::NoBrush);
  // One pixel in, the two pixel pen's outer edge meets the box.
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

}  // namespace qox::app
