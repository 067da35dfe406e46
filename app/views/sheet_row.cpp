/*
 * Builds a selectable row and keeps its selected mark in the place the window's width calls for.
 * The constructor creates both possible marks, one in the text column and one at the row's end,
 * and later layout only switches which is visible. The choice is made at construction, again on
 * each show, and on each resize of the watched window. Taps go from the button to the callback it
 * was given.
 */
#include "app/views/sheet_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "app/theme/qox_theme.h"
#include "app/theme/text_scale.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

// The Ignored policy makes the layout disregard the text's natural width, so a long title is cut
// to the space it gets and does not widen the row.
StyledLabel* line(const QString& text, const TextStyle& style) {
  auto* label = new StyledLabel(text, style);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

// --- The tappable area. ---

SheetRowButton::SheetRowButton(std::function<void()> onTap, QWidget* parent)
    : PaintedControl(parent), _onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("sheet-row-button"));
}

// Only the height is raised: a hint of 120 x 40 becomes 120 x 48, while 120 x 60 stays as it is.
QSize SheetRowButton::minimumSizeHint() const {
  return PaintedControl::minimumSizeHint().expandedTo(QSize(0, SheetRow::kMinTapHeight));
}

QSize SheetRowButton::sizeHint() const {
  return PaintedControl::sizeHint().expandedTo(QSize(0, SheetRow::kMinTapHeight));
}

QAccessible::State SheetRowButton::accessibleStates() const {
  QAccessible::State state;
  // Set on unselected rows too, so a reader can tell "not checked" from a plain button.
  state.checkable = true;
  state.checked = _selected;
  return state;
}

void SheetRowButton::activate() {
  // Calling an empty std::function throws, and onTap is empty by default.
  if (_onTap) _onTap();
}

void SheetRowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered() && isEnabled()) {
    QColor shade = qoxTheme().colorScheme.onSurface;
    shade.setAlphaF(0.05f);
    painter.fillRect(rect(), shade);
  }
  focusRing().paint(painter, rect(), 10);
}

// --- The row. ---

SheetRow::SheetRow(Fields fields, QWidget* parent) : QWidget(parent), _fields(std::move(fields)) {
  setObjectName(QStringLiteral("sheet-row"));
  const QoxColorScheme& c = qoxTheme().colorScheme;
  _button = new SheetRowButton(_fields.onTap);
  _button->setSelected(_fields.selected);
  _button->setLabel(_fields.title);

  _title =
      line(_fields.title, qoxTextStyle(15, {.color = _fields.selected ? c.secondary : c.onSurface,
                                            .weight = FontWeight::w600}));
  _title->setObjectName(QStringLiteral("sheet-row-title"));
  _subtitle =
      line(_fields.subtitle.value_or(QString()), qoxTextStyle(12, {.color = c.onSurfaceMuted()}));
  _subtitle->setObjectName(QStringLiteral("sheet-row-subtitle"));
  _subtitle->setVisible(_fields.subtitle.has_value());
  const TextStyle mark = qoxTextStyle(12, {.color = c.secondary, .weight = FontWeight::w600});
  _markBelow = line(_fields.selectedLabel, mark);
  _markBelow->setObjectName(QStringLiteral("sheet-row-mark"));
  // Made without line(), so it keeps its natural width and the stretching column gives way to it.
  _markEnd = new StyledLabel(_fields.selectedLabel, mark);
  _markEnd->setObjectName(QStringLiteral("sheet-row-mark"));

  auto* inner = new QHBoxLayout(_button);
  inner->setContentsMargins(8, 8, 8, 8);
  inner->setSpacing(12);
  // The leading and trailing views may be null. Adding one to the layout hands it to the row's
  // widget tree, which then owns it.
  if (_fields.leading) inner->addWidget(_fields.leading, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(_title);
  column->addWidget(_subtitle);
  column->addWidget(_markBelow);
  inner->addLayout(column, 1);
  inner->addWidget(_markEnd, 0, Qt::AlignVCenter);

  auto* outer = new QHBoxLayout(this);
  // The thin line along the top edge.
  outer->setContentsMargins(0, 1, 0, 0);
  outer->setSpacing(4);
  outer->addWidget(_button, 1);
  if (_fields.trailing) outer->addWidget(_fields.trailing, 0, Qt::AlignVCenter);
  _layOut();
}

bool SheetRow::_narrowFor(int windowWidth) {
  // Both limits are exact: a 360 px window is narrow and 361 is not, and 14 px scaled to exactly
  // 18 still counts as wide.
  return windowWidth <= kNarrowWindow || TextScale::scale(14) > 18;
}

StyledLabel* SheetRow::selectedMark() const { return _narrow ? _markBelow : _markEnd; }

void SheetRow::_layOut() {
  // Until the row sits in its final window, window() may be the row itself or a temporary parent,
  // so the constructor's answer is provisional and showEvent repeats it.
  _narrow = _narrowFor(window()->width());
  const bool mark = _fields.selected && _fields.showSelectedLabel;
  _markBelow->setVisible(mark && _narrow);
  _markEnd->setVisible(mark && !_narrow);
}

void SheetRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A row can be moved to another window between shows. The old filter is removed first, or
  // resizes of the former window would still arrive here; the QPointer turns null if that window
  // is gone.
  if (_watchedWindow != window()) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = window();
    _watchedWindow->installEventFilter(this);
  }
  _layOut();
}

bool SheetRow::eventFilter(QObject* watched, QEvent* event) {
  // The window already has its new width when the resize event is sent. Returning false lets the
  // window handle the event as usual.
  if (watched == _watchedWindow && event->type() == QEvent::Resize) _layOut();
  return false;
}

void SheetRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, width(), 1), qoxTheme().colorScheme.outline);
}

}  // namespace qox::app
