/*
 * Holds one SheetFrame, takes its own size from it and replaces it when the language changes.
 * build() is pure virtual, so the base constructor cannot call it; until a subclass calls
 * rebuild(), the height is 0.
 */
#include "app/features/menu/localized_sheet.h"

#include <QEvent>

#include "app/views/ios_floating_sheet.h"
#include "app/views/sheet_frame.h"

namespace qox::app {

LocalizedSheet::LocalizedSheet(QWidget* parent) : QWidget(parent) {
  setMaximumWidth(IosFloatingSheet::kMaxWidth);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LocalizedSheet::rebuild() {
  SheetFrame* old = _frame;
  _frame = build();
  _frame->setParent(this);
  _frame->setGeometry(rect());
  _frame->show();
  // deleteLater() keeps the old frame alive until control is back in the event loop, so a call
  // still running in it can finish.
  if (old) {
    old->hide();
    old->deleteLater();
  }
  updateGeometry();
}

QSize LocalizedSheet::sizeHint() const {
  return _frame ? _frame->sizeHint() : QSize(IosFloatingSheet::kMaxWidth, 0);
}

QSize LocalizedSheet::minimumSizeHint() const { return QSize(0, 0); }

int LocalizedSheet::heightForWidth(int width) const {
  return _frame ? _frame->heightForWidth(width) : 0;
}

void LocalizedSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Without a frame there is nothing to translate; the first rebuild() makes it in the current
  // language.
  if (event->type() == QEvent::LocaleChange && _frame) rebuild();
}

void LocalizedSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_frame) _frame->setGeometry(rect());
}

bool LocalizedSheet::event(QEvent* event) {
  // The frame's size changed (a row showed or hid): so does the sheet's.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

}  // namespace qox::app
