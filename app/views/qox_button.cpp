/*
 * Measures and paints a button whose label may wrap, with optional leading content beside it.
 * Measuring, painting and the check for cut labels share one set of text flags, and the first and
 * last also share _labelWidth, so they must change together. A new width that changes the number
 * of lines makes resizeEvent ask the layout for a new hint, and sizeHint then answers the wrapped
 * height. Hover and focus events only change state that paintEvent reads, while colours are worked
 * out afresh from the theme at each paint.
 */
#include "app/views/qox_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/qox_theme.h"

namespace qox::app {

namespace {

constexpr double kLeadingGap = 10;
// Shared by measuring and drawing: with different flags the measured lines would not be the drawn
// ones.
constexpr int kButtonLabelFlags = Qt::AlignCenter | Qt::TextWordWrap;

// Multiplies the colour's own alpha instead of replacing it: a colour at 0.5 scaled by 0.12 ends
// at 0.06.
QColor alphaScaled(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

}  // namespace

QoxButton::QoxButton(ButtonKind kind, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _kind(kind), _style(qoxTheme().buttonStyle.text) {
  setText(label);
  setFont(_style.font());
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Tells layouts to consult heightForWidth; the vertical Fixed policy alone would hold the button
  // to its hint.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void QoxButton::setDestructive(bool destructive) {
  _destructive = destructive;
  update();
}

// The leading size changes the hint and the room for the label, so the layout is told as well as
// the painter.
void QoxButton::setLeading(QSizeF size, PaintLeading paint, bool balance) {
  _leadingSize = size;
  _paintLeading = std::move(paint);
  _balance = balance;
  updateGeometry();
  update();
}

void QoxButton::setMinimumHeightHint(int height) {
  // The theme's minimum is the floor: with a minimum of 48, asking for 30 still gives 48.
  _minimumHeight = std::max(height, qoxTheme().buttonStyle.minimumSize.height());
  updateGeometry();
}

void QoxButton::setKeepsColorsWhenDisabled(bool keep) {
  _keepsColors = keep;
  update();
}

double QoxButton::_leadingSpace() const {
  // Without leading content the gap goes too, so a plain label has the whole padded width.
  if (_leadingSize.isEmpty()) return 0;
  return _leadingSize.width() + kLeadingGap;
}

QColor QoxButton::backgroundColor() const {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  if (_kind != ButtonKind::filled) return Qt::transparent;
  if (!isEnabled() && !_keepsColors) return alphaScaled(c.onSurface, 0.12);
  return _destructive ? c.error : c.primary;
}

QColor QoxButton::labelColor() const {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  // Keeping colours applies to filled buttons alone; a disabled outlined or text button is dimmed
  // even with the flag set.
  if (!isEnabled() && !(_keepsColors && _kind == ButtonKind::filled)) {
    return c.onSurfaceDisabled();
  }
  switch (_kind) {
    case ButtonKind::filled:
      return _destructive ? c.onError : c.onPrimary;
    case ButtonKind::outlined:
      return c.onSurface;
    case ButtonKind::text:
      return c.secondary;
  }
  // Reached only for a value outside the enumerators; it gives every path a return.
  return c.onSurface;
}

// The width left for the label's lines. With 18 px side padding and a 20 px icon, a 200 px button
// leaves 200 - 36 - 30 = 134, or 104 when balanced, as the space is then taken on both sides. At
// least 1, so that narrow or negative widths still give a usable rectangle.
int QoxButton::_labelWidth(int width) const {
  const QMargins& pad = qoxTheme().buttonStyle.padding;
  const double side = _leadingSpace() * (_balance ? 2 : 1);
  return std::max(1, static_cast<int>(width - pad.left() - pad.right() - side));
}

QSize QoxButton::sizeHint() const {
  const QoxButtonStyle& style = qoxTheme().buttonStyle;
  const QFontMetricsF metrics(font());
  const double label = metrics.horizontalAdvance(text());
  const double side = _leadingSpace() * (_balance ? 2 : 1);
  // The preferred width is that of the unwrapped label, rounded up so a fraction of a pixel does
  // not force a wrap.
  const int width =
      static_cast<int>(std::ceil(label + side)) + style.padding.left() + style.padding.right();
  int height =
      std::max<int>(_minimumHeight,
                    static_cast<int>(std::ceil(std::max(metrics.height(), _leadingSize.height()))) +
                        style.padding.top() + style.padding.bottom());
  // Once laid out, as tall as the label needs at the width it has: the height is fixed to the
  // hint, so a label that wraps gets its lines only through it.
  if (testAttribute(Qt::WA_Resized) && this->width() > 0) {
    height = std::max(height, heightForWidth(this->width()));
  }
  return QSize(std::max(width, style.minimumSize.width()), height);
}

void QoxButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // Another width may wrap the label into another number of lines: the hint changes with it.
  if (event->oldSize().width() != event->size().width() &&
      heightForWidth(event->oldSize().width()) != heightForWidth(event->size().width())) {
    updateGeometry();
  }
}

// Leaves the label out on purpose of the width: a layout may make the button narrower than its
// text, which then wraps.
QSize QoxButton::minimumSizeHint() const {
  const QSize minimum = qoxTheme().buttonStyle.minimumSize;
  return QSize(minimum.width(), _minimumHeight);
}

int QoxButton::heightForWidth(int width) const {
  const QoxButtonStyle& style = qoxTheme().buttonStyle;
  const QFontMetricsF metrics(font());
  // The rectangle's height of 1e6 is in effect unlimited, so only the width decides where lines
  // break.
  const QRectF label =
      metrics.boundingRect(QRectF(0, 0, _labelWidth(width), 1e6), kButtonLabelFlags, text());
  const double content = std::max(label.height(), _leadingSize.height());
  return std::max(_minimumHeight, static_cast<int>(std::ceil(content)) + style.padding.top() +
                                      style.padding.bottom());
}

QStringList QoxButton::cutTexts() const {
  if (text().isEmpty()) return {};
  const QMargins& pad = qoxTheme().buttonStyle.padding;
  const int room = _labelWidth(width());
  const QRectF label =
      QFontMetricsF(font()).boundingRect(QRectF(0, 0, room, 1e6), kButtonLabelFlags, text());
  const double tall = height() - pad.top() - pad.bottom();
  // Half a pixel is allowed for fractional font metrics. Width can overflow despite wrapping when
  // a single word is wider than the room.
  if (label.width() > room + 0.5 || label.height() > tall + 0.5) return {text()};
  return {};
}

void QoxButton::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by 1 px so the outline's pen, centred on the path, stays inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Half the height gives round ends up to 24 px: a 48 px button has a 46 px box and radius 23,
  // while a taller, wrapped one stops at 24.
  const double radius = std::min(box.height() / 2, 24.0);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);

  painter.fillPath(shape, backgroundColor());
  if (_kind == ButtonKind::outlined) {
    painter.setPen(QPen(
        isEnabled() ? theme.colorScheme.outline : alphaScaled(theme.colorScheme.onSurface, 0.12),
        1));
    painter.drawPath(shape);
  }
  // Hover and press shades in the label's colour; no splash.
  if (isEnabled() && (isDown() || _hovered)) {
    // A press wins over hover, as a pressed button is usually hovered too.
    painter.fillPath(shape, alphaScaled(labelColor(), isDown() ? 0.12 : 0.08));
  }
  _focusRing.paint(painter, rect(), radius);

  const QRectF content = QRectF(rect()).marginsRemoved(theme.buttonStyle.padding);
  QRectF label = content;
  if (_paintLeading && !_leadingSize.isEmpty()) {
    const double lead = _leadingSpace();
    double start = content.left();
    if (_balance) {
      label = content.adjusted(lead, 0, -lead, 0);
    } else {
      // The leading content and the label's text stand together in the middle.
      const double room = std::max(1.0, content.width() - lead);
      const double textWidth =
          std::min(room, QFontMetricsF(font())
                             .boundingRect(QRectF(0, 0, room, 1e6), kButtonLabelFlags, text())
                             .width());
      // For a 200 px button with 18 px padding, 30 px of leading space and 60 px of text, the pair
      // is 90 wide: it starts at 100 - 45 = 55, and the label runs from 85 to 145.
      start = content.center().x() - (lead + textWidth) / 2;
      label = QRectF(start + lead, content.top(), textWidth, content.height());
    }
    _paintLeading(painter, QRectF(QPointF(start, content.center().y() - _leadingSize.height() / 2),
                                  _leadingSize));
  }
  painter.setFont(font());
  painter.setPen(labelColor());
  painter.drawText(label, kButtonLabelFlags, text());
}

void QoxButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void QoxButton::focusInEvent(QFocusEvent* event) {
  _focusRing.focusIn(*event);
  QAbstractButton::focusInEvent(event);
}

void QoxButton::focusOutEvent(QFocusEvent* event) {
  _focusRing.focusOut();
  QAbstractButton::focusOutEvent(event);
}

void QoxButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace qox::app
