#include "app/views/ios_floating_sheet.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/views/route_closer.h"

namespace qox::app {

namespace {

// The tap area around the panel: it takes every press and release on the panel that the
// panel's own views leave, and does nothing with them.
class PanelGuard final : public QWidget {
 public:
  explicit PanelGuard(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

IosFloatingSheet::IosFloatingSheet(QWidget* child, QWidget* parent)
    : QWidget(parent), _guard(new PanelGuard(this)), _child(child) {
  setObjectName(QStringLiteral("ios-floating-sheet"));
  setMaximumWidth(kMaxWidth);
  auto* layout = new QVBoxLayout(_guard);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_child);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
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
  _guard->setGeometry(kMargin, height() - kMargin - h, inner, h);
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
  _pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void IosFloatingSheet::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped =
      _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  _pressed = false;
  if (!tapped) return;
  if (RouteCloser* closer = routeCloserOf(*this)) closer->maybeCloseTopmost();
}

}  // namespace qox::app
