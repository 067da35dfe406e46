#include "app/views/ios_floating_sheet.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

#include "app/views/route_closer.h"

namespace qox::app {

IosFloatingSheet::IosFloatingSheet(QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
  setObjectName(QStringLiteral("ios-floating-sheet"));
  setMaximumWidth(kMaxWidth);
  // The panel is the sheet's own child: presses its views leave come up to the sheet, which
  // tells them from margin presses by where they land.
  const bool hiddenByCaller =
      _child->isHidden() && _child->testAttribute(Qt::WA_WState_ExplicitShowHide);
  _child->setParent(this);
  if (!hiddenByCaller) _child->show();
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  adoptAccessibleInterface(*this);
}

QString IosFloatingSheet::accessibleLabel() const {
  if (QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(_child)) {
    return panel->text(QAccessible::Name);
  }
  return {};
}

QSize IosFloatingSheet::sizeHint() const {
  const QSize inner = _child->sizeHint();
  return QSize(inner.width() + 2 * kMargin, heightForWidth(inner.width() + 2 * kMargin));
}

QSize IosFloatingSheet::minimumSizeHint() const { return QSize(2 * kMargin, kMargin); }

bool IosFloatingSheet::hasHeightForWidth() const { return true; }

int IosFloatingSheet::heightForWidth(int width) const {
  const int inner = width - 2 * kMargin;
  const int h =
      _child->hasHeightForWidth() ? _child->heightForWidth(inner) : _child->sizeHint().height();
  return h + kMargin;
}

void IosFloatingSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void IosFloatingSheet::_place() {
  // The panel stands on the bottom margin; the box above it, when there is any, is margin too.
  const int inner = width() - 2 * kMargin;
  const int natural = heightForWidth(width()) - kMargin;
  const int h = std::min(natural, height() - kMargin);
  _child->setGeometry(kMargin, height() - kMargin - h, inner, h);
}

bool IosFloatingSheet::_inMargin(QPoint at) const {
  return rect().contains(at) && !_child->geometry().contains(at);
}

bool IosFloatingSheet::event(QEvent* event) {
  // A panel that changes its size hint lays the sheet out again.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    _place();
  }
  return QWidget::event(event);
}

void IosFloatingSheet::mousePressEvent(QMouseEvent* event) {
  // Taken either way, so a press on the panel goes no further than the sheet.
  _pressed = event->button() == Qt::LeftButton && _inMargin(event->position().toPoint());
  event->accept();
}

void IosFloatingSheet::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void IosFloatingSheet::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped =
      _pressed && event->button() == Qt::LeftButton && _inMargin(event->position().toPoint());
  _pressed = false;
  if (!tapped) return;
  if (RouteCloser* closer = routeCloserOf(*this)) closer->maybeCloseTopmost();
}

}  // namespace qox::app
