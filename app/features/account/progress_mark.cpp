#include "app/features/account/progress_mark.h"

#include <QPainter>

#include "app/container/app_container.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/views/busy_indicator.h"

namespace qox::app {

ProgressMark::ProgressMark(AppContainer& ref, QWidget* parent)
    : QWidget(parent),
      _indicator(std::make_unique<BusyIndicator>(ref.scheduler(), motionOn(ref), *this)) {
  setObjectName(QStringLiteral("progress-mark"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ProgressMark::~ProgressMark() = default;

QSize ProgressMark::sizeHint() const { return QSize(kSide, kSide); }

void ProgressMark::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _indicator->setRunning(true);
}

void ProgressMark::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _indicator->setRunning(false);
}

void ProgressMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  _indicator->paint(painter, QRectF(rect()), qoxTheme().colorScheme.secondary);
}

}  // namespace qox::app
