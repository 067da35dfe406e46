/*
 * Paints a translucent layer and turns a left press and release inside it into one tap.
 */
#include "app/shell/scrim.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <utility>

namespace qox::app {

QColor Scrim::color() { return QColor(0, 0, 0, 138); }

Scrim::Scrim(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("scrim"));
  // Qt must not fill the background, so the translucent paint blends with what lies below.
  setAttribute(Qt::WA_NoSystemBackground);
}

void Scrim::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color());
}

void Scrim::mousePressEvent(QMouseEvent* event) {
  _pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void Scrim::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped =
      _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before the action runs, so each press gives at most one tap.
  _pressed = false;
  if (tapped && _onTap) _onTap();
}

void Scrim::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace qox::app
