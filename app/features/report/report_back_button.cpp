/*
 * Paints a round back control and calls the given function when it is pressed; setLabel() supplies
 * the text for both the tooltip and screen readers.
 */
#include "app/features/report/report_back_button.h"

#include <QPainter>
#include <QPainterPath>

#include <utility>

#include "app/theme/qox_theme.h"
#include "app/views/svg_images.h"

namespace qox::app {

ReportBackButton::ReportBackButton(std::function<void()> back, QWidget* parent)
    : PaintedControl(parent), _back(std::move(back)) {
  setObjectName(QStringLiteral("report-back"));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(44, 44);
  adoptAccessibleInterface(*this);
}

void ReportBackButton::setLabel(const QString& label) {
  _label = label;
  setToolTip(label);
}

void ReportBackButton::activate() {
  // Calling an empty std::function would throw.
  if (_back) _back();
}

void ReportBackButton::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered()) {
    QPainterPath circle;
    // Inset by 2 px on each side, the hover disc is 40 px across inside the 44 px square.
    circle.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    painter.fillPath(circle, c.raisedPanel());
  }
  constexpr double kIcon = 24;
  painter.drawPixmap(QPointF((width() - kIcon) / 2, (height() - kIcon) / 2),
                     iconPixmap(QoxIcon::arrowBack, kIcon, devicePixelRatioF(), c.onSurface));
  // A corner radius of 22 is half the side, which makes the ring a circle.
  focusRing().paint(painter, rect(), 22);
}

}  // namespace qox::app
