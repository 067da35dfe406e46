/*
 * Hand-paints the pieces of a form: a labelled text box, a digit filter, a check row and a text
 * link. The text box draws its own frame and label under a transparent QLineEdit; that edit holds
 * the text, focus and enabled state, and an event filter repaints the frame when focus or the
 * enabled state changes. The row and the link measure their text with the font they paint it with,
 * so a new text also calls updateGeometry() to let the layout make room.
 */
#include "app/features/signin/login_parts.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/theme/qox_theme.h"

namespace qox::app {
namespace {

constexpr int kFieldSide = 16;
constexpr int kLabelTop = 10;
constexpr int kSentenceFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

TextStyle fieldLabelStyle() {
  return qoxTextStyle(12, {.color = qoxTheme().colorScheme.onSurfaceMuted()});
}
TextStyle inputStyle() { return qoxTextStyle(16, {.weight = FontWeight::w500}); }
TextStyle sentenceStyle() { return qoxTextStyle(13, {.lineHeight = 19}); }

}  // namespace

// --- LoginField. ---

LoginField::LoginField(QWidget* parent) : QWidget(parent), _edit(new QLineEdit(this)) {
  _edit->setFrame(false);
  _edit->setFont(inputStyle().font());
  QPalette palette = _edit->palette();
  const QoxColorScheme& c = qoxTheme().colorScheme;
  // With no frame and a transparent base, the box filled in paintEvent() shows through the edit;
  // an opaque base would cover it with a rectangle.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, c.onSurface);
  palette.setColor(QPalette::Disabled, QPalette::Text, c.onSurfaceDisabled());
  palette.setColor(QPalette::Highlight, c.primary);
  palette.setColor(QPalette::HighlightedText, c.onPrimary);
  _edit->setPalette(palette);
  // macOS could otherwise draw its own focus ring inside the box, beside the border that already
  // marks focus.
  _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  _edit->installEventFilter(this);
  setFocusProxy(_edit);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LoginField::setLabel(const QString& label) {
  _label = label;
  _edit->setAccessibleName(label);
  update();
}

QSize LoginField::sizeHint() const { return QSize(280, kHeight); }
QSize LoginField::minimumSizeHint() const { return QSize(120, kHeight); }

void LoginField::resizeEvent(QResizeEvent*) {
  const double labelHeight = fieldLabelStyle().lineHeight();
  // No layout holds the edit, so it is placed by hand. With a label line of 15.2 px, top is 10 +
  // 16 = 26, and a 64 px field leaves the edit 64 - 26 - 8 = 30 px. The floor of 1 keeps the size
  // positive in a very small widget.
  const int top = kLabelTop + static_cast<int>(std::ceil(labelHeight));
  _edit->setGeometry(kFieldSide, top, std::max(1, width() - 2 * kFieldSide),
                     std::max(1, height() - top - 8));
}

bool LoginField::eventFilter(QObject* watched, QEvent* event) {
  // These changes reach the edit, not this widget, yet the border, fill and label colours depend
  // on them. The event is only observed here and still goes on to the edit.
  if (watched == _edit &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
       event->type() == QEvent::EnabledChange)) {
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void LoginField::mousePressEvent(QMouseEvent* event) {
  // A tap anywhere in the box puts the cursor into the field.
  if (_edit->isEnabled()) _edit->setFocus(Qt::MouseFocusReason);
  // Accepted even while the edit is disabled, so the press does not travel on to the parent.
  event->accept();
}

void LoginField::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool focused = _edit->hasFocus();
  const double border = focused ? 2 : 1;
  // A pen is centred on its path, so the box is inset by half the border: 1 px when focused, 0.5
  // px otherwise. Without this the outer half of the stroke would be clipped.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  QColor fill = c.surfaceContainerHighest;
  if (!_edit->isEnabled()) fill.setAlphaF(0.6F);
  painter.fillPath(shape, fill);
  painter.setPen(QPen(focused ? c.primary : c.outline, border));
  painter.drawPath(shape);

  const TextStyle style = fieldLabelStyle();
  painter.setFont(style.font());
  painter.setPen(focused ? c.primary : style.color);
  painter.drawText(QRectF(kFieldSide, kLabelTop, width() - 2 * kFieldSide, style.lineHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter, _label);
}

QString digitsOnly(const QString& text, int limit) {
  QString digits;
  for (const QChar c : text) {
    if (digits.size() >= limit) break;
    // The range test admits ASCII digits only, where QChar::isDigit() would also accept those of
    // other scripts.
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  return digits;
}

// Rewrites the input in place and accepts every result, so an empty or short text passes too. With
// a limit of 4, typing 9 after the first digit of "1234" gives "19234" and position 2: the text
// becomes "1923", its last digit drops off, and the cursor stays after the 9.
QValidator::State DigitsValidator::validate(QString& input, int& position) const {
  // The cursor stays after the digits that stood before it.
  const int before = static_cast<int>(digitsOnly(input.left(position), _limit).size());
  input = digitsOnly(input, _limit);
  position = std::min(before, static_cast<int>(input.size()));
  return Acceptable;
}

// --- ConsentRow. ---

ConsentRow::ConsentRow(QWidget* parent) : PaintedControl(parent) {
  setFont(sentenceStyle().font());
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  adoptAccessibleInterface(*this);
}

void ConsentRow::setChecked(bool checked) {
  if (checked == _checked) return;
  _checked = checked;
  QAccessible::State changed;
  // Marks which state changed, not its new value. The value comes from accessibleStates(), so
  // _checked is set before the event goes out.
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
  update();
}

void ConsentRow::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  updateGeometry();
  update();
}

QAccessible::State ConsentRow::accessibleStates() const {
  QAccessible::State state;
  state.checkable = true;
  state.checked = _checked;
  return state;
}

// Shared by heightForWidth() and paintEvent(), so the sentence wraps at the same places when
// measured and when drawn. At a width of 320 the text starts at 34 and has 286 px; the huge height
// leaves room for however many lines it takes.
QRectF ConsentRow::_textRect(int width) const {
  const double left = kBox + kGap;
  return QRectF(left, 4, std::max(1.0, width - left), 1e6);
}

int ConsentRow::heightForWidth(int width) const {
  const QRectF text =
      QFontMetricsF(font()).boundingRect(_textRect(width), kSentenceFlags, _text);
  // The extra 8 px are 4 above and 4 below the text. Three lines of 16 px need 48 + 8 = 56 px; a
  // single line needs 24 and is raised to 44.
  return std::max(44, static_cast<int>(std::ceil(text.height())) + 8);
}

QSize ConsentRow::sizeHint() const { return QSize(320, heightForWidth(320)); }
QSize ConsentRow::minimumSizeHint() const { return QSize(120, 44); }

void ConsentRow::activate() {
  if (!isEnabled()) return;
  // The state flips before the signal, so a slot that reads checked() sees the value it was
  // passed. Calling setChecked() directly emits no toggled().
  setChecked(!_checked);
  emit toggled(_checked);
}

void ConsentRow::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  const QRectF box(1, 4, kBox, kBox);
  if (_checked) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? c.primary : c.onSurfaceDisabled());
    painter.drawRoundedRect(box, 6, 6);
    QPen tick(c.onPrimary, 2.2);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    painter.setPen(tick);
    painter.setBrush(Qt::NoBrush);
    const QPointF points[] = {box.topLeft() + QPointF(5.5, 11.5), box.topLeft() + QPointF(9.5, 15.5),
                              box.topLeft() + QPointF(16.5, 7.5)};
    painter.drawPolyline(points, 3);
  } else {
    painter.setPen(QPen(enabled ? c.onSurfaceMuted() : c.onSurfaceDisabled(), 1.6));
    painter.setBrush(Qt::NoBrush);
    // Inset by half of the 1.6 px pen, so the outline's outer edge matches that of the filled box.
    painter.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 6, 6);
  }
  if (hovered() && enabled) {
    painter.setPen(Qt::NoPen);
    QColor shade = c.onSurface;
    shade.setAlphaF(0.08F);
    painter.setBrush(shade);
    painter.drawRoundedRect(box.adjusted(-6, -6, 6, 6), 10, 10);
  }
  painter.setFont(font());
  painter.setPen(enabled ? sentenceStyle().color : c.onSurfaceDisabled());
  painter.drawText(_textRect(width()), kSentenceFlags, _text);
  focusRing().paint(painter, QRectF(rect()), 10);
}

// --- InlineLink. ---

InlineLink::InlineLink(QWidget* parent) : PaintedControl(parent) {
  QFont font = qoxTextStyle(13, {.weight = FontWeight::w600}).font();
  font.setUnderline(true);
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  adoptAccessibleInterface(*this);
}

void InlineLink::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  updateGeometry();
  update();
}

QSize InlineLink::sizeHint() const {
  const double width = QFontMetricsF(font()).horizontalAdvance(_text);
  // The text is centred, so the 8 px leave about 4 on each side. The fixed size policy makes this
  // hint the actual size in a layout.
  return QSize(static_cast<int>(std::ceil(width)) + 8, kHeight);
}

void InlineLink::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered()) {
    QColor shade = c.secondary;
    shade.setAlphaF(0.08F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    // The shade, like the focus ring below, stays 6 px clear of the top and bottom: 32 px of the
    // 44 px height.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 6, 0, -6), 8, 8);
  }
  painter.setFont(font());
  painter.setPen(c.secondary);
  painter.drawText(rect(), Qt::AlignCenter, _text);
  focusRing().paint(painter, QRectF(rect()).adjusted(0, 6, 0, -6), 8);
}

}  // namespace qox::app
