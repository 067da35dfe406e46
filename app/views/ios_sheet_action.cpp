/*
 * Lays out and paints a row button whose label wraps between an optional leading icon and an
 * optional trailing arrow. _labelBox turns a width into the label's horizontal span, and
 * heightForWidth, cutTexts and paintEvent all go through it with the same text flags, so the
 * height a layout is told matches the text that gets drawn. Whether a tap callback was given sets
 * the enabled state at construction, and the colours, the hover shade and activation follow that
 * state. IosSheetAction only builds the button and hands it to TapHeightFloor with its tap floor.
 */
#include "app/views/ios_sheet_action.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/qox_theme.h"

namespace qox::app {

namespace {

constexpr int kSheetActionPaddingX = 8;
constexpr int kPaddingY = 9;
constexpr double kSheetActionIconSize = 22;
constexpr double kTrailingSize = 16;
constexpr int kSheetActionGap = 12;

TextStyle actionLabelStyle() { return qoxTextStyle(15); }

// A label too long for its row wraps onto more lines rather than losing its end.
constexpr int kActionLabelFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

}  // namespace

SheetActionButton::SheetActionButton(Fields fields, QWidget* parent)
    : PaintedControl(parent), _fields(std::move(fields)) {
  setObjectName(QStringLiteral("ios-sheet-action"));
  // An invalid colour is resolved once, here, so labelColor and the hover shade can use the field
  // unchecked.
  if (!_fields.color.isValid()) _fields.color = qoxTheme().colorScheme.onSurface;
  setFont(actionLabelStyle().font());
  setEnabled(_fields.onTap != nullptr);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Wrapping makes the height depend on the width, and the policy has to say so for a layout to
  // call heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QColor SheetActionButton::labelColor() const {
  return isEnabled() ? _fields.color : qoxTheme().colorScheme.onSurfaceDisabled();
}

QSize SheetActionButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const double content = std::max(metrics.height(), kSheetActionIconSize);
  // With both icons the fixed parts add up to 16 + 34 + 28 = 78 px beside the one-line label.
  double width = kSheetActionPaddingX * 2 + metrics.horizontalAdvance(_fields.label);
  if (_fields.icon) width += kSheetActionIconSize + kSheetActionGap;
  if (_fields.trailing) width += kTrailingSize + kSheetActionGap;
  // The 22 px icon plus two paddings of 9 gives exactly 40, so the row exceeds kMinHeight only
  // when the text is taller than the icon.
  return QSize(static_cast<int>(std::ceil(width)),
               std::max(kMinHeight, static_cast<int>(std::ceil(content)) + 2 * kPaddingY));
}

// The small minimum width lets a layout squeeze the row below its one-line width, which is when
// the label wraps.
QSize SheetActionButton::minimumSizeHint() const { return QSize(kMinHeight, sizeHint().height()); }

int SheetActionButton::heightForWidth(int width) const {
  // The rectangle is practically endless downwards, so only the width limits the text; the floor
  // of 1 px keeps it from being empty when the icons use up the row.
  const QRectF label = QFontMetricsF(font()).boundingRect(
      QRectF(0, 0, std::max(1.0, _labelBox(width).width()), 1e6), kActionLabelFlags, _fields.label);
  const double content = std::max(label.height(), kSheetActionIconSize);
  return std::max(kMinHeight, static_cast<int>(std::ceil(content)) + 2 * kPaddingY);
}

// At 300 px with both icons the label runs from 8 + 22 + 12 = 42 to 300 - 8 - 28 = 264, so it is
// 222 px wide. The height is the widget's current one, so heightForWidth, asking about some other
// width, uses only the box's width.
QRectF SheetActionButton::_labelBox(int width) const {
  double x = kSheetActionPaddingX;
  if (_fields.icon) x += kSheetActionIconSize + kSheetActionGap;
  double right = width - kSheetActionPaddingX;
  if (_fields.trailing) right -= kTrailingSize + kSheetActionGap;
  return QRectF(x, 0, std::max(0.0, right - x), height());
}

QStringList SheetActionButton::cutTexts() const {
  const QRectF box = _labelBox(width());
  const QRectF needed = QFontMetricsF(font()).boundingRect(
      QRectF(0, 0, std::max(1.0, box.width()), 1e6), kActionLabelFlags, _fields.label);
  // Half a pixel of slack keeps fractional font metrics from reporting a label that fits. A single
  // word too long for the row shows up as width, too many lines as height.
  if (needed.width() > box.width() + 0.5 || needed.height() > box.height() + 0.5) {
    return {_fields.label};
  }
  return {};
}

void SheetActionButton::activate() {
  if (isEnabled() && _fields.onTap) _fields.onTap();
}

void SheetActionButton::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (isEnabled() && hovered()) {
    QColor shade = _fields.color;
    shade.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(box, 12, 12);
  }
  const qreal ratio = devicePixelRatioF();
  const QColor dimmed = theme.colorScheme.onSurfaceMuted();
  if (_fields.icon) {
    painter.drawPixmap(QPointF(kSheetActionPaddingX, (height() - kSheetActionIconSize) / 2),
                       iconPixmap(*_fields.icon, kSheetActionIconSize, ratio,
                                  isEnabled() ? dimmed : theme.colorScheme.onSurfaceDisabled()));
  }
  if (_fields.trailing) {
    const QoxIcon arrow = _fields.external ? QoxIcon::openExternal : QoxIcon::chevronForward;
    painter.drawPixmap(
        QPointF(width() - kSheetActionPaddingX - kTrailingSize, (height() - kTrailingSize) / 2),
        iconPixmap(arrow, kTrailingSize, ratio,
                   isEnabled() ? dimmed : theme.colorScheme.onSurfaceDisabled()));
  }
  painter.setFont(font());
  painter.setPen(labelColor());
  painter.drawText(_labelBox(width()), kActionLabelFlags, _fields.label);
  focusRing().paint(painter, box, 12);
}

IosSheetAction::IosSheetAction(const QString& label, std::function<void()> onTap,
                               std::optional<QoxIcon> icon, bool external, QColor color,
                               bool trailing, QWidget* parent)
    : TapHeightFloor(new SheetActionButton({.label = label,
                                            .onTap = std::move(onTap),
                                            .icon = icon,
                                            .external = external,
                                            .color = color,
                                            .trailing = trailing}),
                     kTapFloor, parent) {}

}  // namespace qox::app
