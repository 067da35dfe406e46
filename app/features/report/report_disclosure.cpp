/*
 * Builds a header row with a list under it that folds open and shut. Neither class changes the
 * open state by itself: a press on the row calls the given toggle, and the caller must answer with
 * setContent(), which passes the new state to the row and the list. setContent() remembers the
 * items it last showed and rebuilds the list only when they differ, so opening and closing alone
 * keeps the widgets.
 */
#include "app/features/report/report_disclosure.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/qox_theme.h"
#include "app/views/styled_label.h"

namespace qox::app {
namespace {

constexpr int kRowHeight = 48;
constexpr double kArrow = 10;

TextStyle disclosureTitleStyle() { return qoxTextStyle(15, {.weight = FontWeight::w600}); }

// An item's lead line in bold and its detail under it.
QWidget* leadText(const ReportItem& item, QWidget* parent) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* lead = new StyledLabel(
      item.lead, qoxTextStyle(14, {.lineHeight = 20, .weight = FontWeight::w700}), box);
  lead->setWordWrap(true);
  auto* detail = new StyledLabel(
      item.detail, qoxTextStyle(13, {.color = c.onSurfaceMuted(), .lineHeight = 18}), box);
  detail->setWordWrap(true);
  column->addWidget(lead);
  column->addWidget(detail);
  return box;
}

// One item with its dot.
QWidget* bullet(const ReportItem& item, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* dot = new StyledLabel(QStringLiteral("•"), qoxTextStyle(14, {.lineHeight = 20}), box);
  // The dot and the lead line share a line height of 20, so with both at the top the dot stands
  // beside the first line of a wrapped lead.
  dot->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  row->addWidget(dot, 0, Qt::AlignTop);
  row->addWidget(leadText(item, box), 1);
  return box;
}

}  // namespace

ReportDisclosureRow::ReportDisclosureRow(std::function<void()> toggle, QWidget* parent)
    : PaintedControl(parent), _toggle(std::move(toggle)) {
  setObjectName(QStringLiteral("report-disclosure"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(disclosureTitleStyle().font());
  adoptAccessibleInterface(*this);
}

void ReportDisclosureRow::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  updateGeometry();
  update();
}

// The early return keeps screen readers from being told of a change that did not happen.
void ReportDisclosureRow::setOpen(bool open) {
  if (open == _open) return;
  _open = open;
  update();
  // The flag names the state that changed; its value comes from accessibleStates().
  QAccessible::State changed;
  changed.expanded = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

QAccessible::State ReportDisclosureRow::accessibleStates() const {
  QAccessible::State state;
  // Expanded and collapsed are separate flags in Qt, so exactly one of them is set from _open.
  state.expandable = true;
  state.expanded = _open;
  state.collapsed = !_open;
  return state;
}

QSize ReportDisclosureRow::sizeHint() const {
  const double text = QFontMetricsF(font()).height();
  // Text 20 px high gives 36, so the row keeps 48; text 40 px high gives 56.
  return QSize(200, std::max(kRowHeight, static_cast<int>(std::ceil(text)) + 16));
}

void ReportDisclosureRow::activate() {
  if (_toggle) _toggle();
}

QRectF ReportDisclosureRow::_titleBox() const {
  // In a 300 px row the title runs from 4 to 268, while the arrow spans 281 to 291. cutTexts() and
  // paintEvent() share this box, so both judge the title by the same width.
  return QRectF(rect()).adjusted(4, 0, -4 - (kArrow * 2 + 8), 0);
}

QStringList ReportDisclosureRow::cutTexts() const {
  return cutOnOneLine(_title, font(), _titleBox().width());
}

void ReportDisclosureRow::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, c.raisedPanel());
  }
  const QRectF box = QRectF(rect()).adjusted(4, 0, -4, 0);
  painter.setFont(font());
  painter.setPen(c.onSurface);
  const QRectF textBox = _titleBox();
  painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font()).elidedText(_title, Qt::ElideRight, textBox.width()));

  // The arrow: up while open, down while closed.
  const QPointF centre(box.right() - kArrow, box.center().y());
  const double half = kArrow / 2;
  // The y axis grows downwards. With half at 5, a closed row has rise 2.5: the ends lie 2.5 above
  // the centre and the tip 2.5 below. An open row turns the sign round, so the tip is on top.
  const double rise = _open ? -half / 2 : half / 2;
  QPainterPath arrow;
  arrow.moveTo(centre.x() - half, centre.y() - rise);
  arrow.lineTo(centre.x(), centre.y() + rise);
  arrow.lineTo(centre.x() + half, centre.y() - rise);
  painter.setPen(QPen(c.onSurface, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(arrow);
  focusRing().paint(painter, rect(), 12);
}

ReportDisclosure::ReportDisclosure(std::function<void()> toggle, QWidget* parent)
    : QWidget(parent), _row(new ReportDisclosureRow(std::move(toggle), this)), _items(new QWidget(this)) {
  _items->setObjectName(QStringLiteral("report-disclosure-items"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(_row);
  column->addWidget(_items);
  auto* list = new QVBoxLayout(_items);
  list->setContentsMargins(4, 4, 4, 4);
  list->setSpacing(12);
  _items->hide();
}

void ReportDisclosure::setContent(const QString& title, bool open, const std::vector<ReportItem>& items,
                            const ReportItem& closing) {
  _row->setTitle(title);
  _row->setOpen(open);
  // Sizes are compared first, since std::equal with three iterators would read past the end of a
  // shorter stored list.
  const bool same = items.size() == _shownItems.size() &&
                    std::equal(items.begin(), items.end(), _shownItems.begin(),
                               [](const ReportItem& a, const ReportItem& b) {
                                 return a.lead == b.lead && a.detail == b.detail;
                               }) &&
                    _shownClosing == closing.lead + QLatin1Char('\n') + closing.detail;
  if (!same) {
    auto* list = qobject_cast<QVBoxLayout*>(_items->layout());
    // takeAt() gives up the layout item but leaves its widget a child of _items, so both are
    // deleted. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* old = list->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    for (const ReportItem& item : items) list->addWidget(bullet(item, _items));
    auto* divider = new QFrame(_items);
    divider->setObjectName(QStringLiteral("report-disclosure-divider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 31); border: none;"));
    list->addWidget(divider);
    list->addWidget(leadText(closing, _items));
    // The closing text must be joined in the same way as in the comparison above; a different
    // separator would make each call rebuild the list.
    _shownItems = items;
    _shownClosing = closing.lead + QLatin1Char('\n') + closing.detail;
  }
  _items->setVisible(open);
}

}  // namespace qox::app
