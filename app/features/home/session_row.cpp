/*
 * Shows a caption and a session clock, side by side if the width allows and otherwise one under
 * the other. The row keeps the time it was given and the time last displayed; a one-shot timer,
 * armed while the session runs and the row is on screen, reads the session clock again at each
 * full second and rearms itself. The clock widget draws its digits in equal cells, so its width
 * stays steady as they change, and it reports a new size only when the width differs. The row has
 * no layout object and places both children itself.
 */
#include "app/features/home/session_row.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/container/app_container.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/localizations_of.h"
#include "app/views/styled_label.h"
#include "core/engine/session_clock.h"

namespace qox::app {

namespace {

TextStyle sessionCaptionStyle() {
  return qoxHeadingStyle(12,
                         {.color = qoxTheme().colorScheme.onSurfaceMuted(), .letterSpacing = 1.6});
}

QString paddedTwoDigits(long long value) {
  // Two is a minimum width: 7 becomes 07, while 123 hours stay 123.
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString formatElapsed(core::Duration elapsed) {
  using namespace std::chrono;
  // A negative time counts as zero and parts of a second are cut off. 3725 seconds give 1 hour,
  // 3725 / 60 % 60 = 2 minutes and 5 seconds, so 01:02:05. Hours do not wrap at 24.
  const long long total = std::max<long long>(0, duration_cast<seconds>(elapsed).count());
  const long long hours = total / 3600;
  return paddedTwoDigits(hours) + QLatin1Char(':') + paddedTwoDigits(total / 60 % 60) +
         QLatin1Char(':') + paddedTwoDigits(total % 60);
}

// --- The clock. ---

SessionClockText::SessionClockText(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("session-clock"));
  setFont(timerTextStyle().font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  adoptAccessibleInterface(*this);
}

void SessionClockText::setText(const QString& text) {
  if (text == _text) return;
  // Measured before the text is replaced, because sizeHint() reads the current text.
  const int before = sizeHint().width();
  _text = text;
  // The box keeps its width while the seconds change; only more hours can widen it.
  if (sizeHint().width() != before) updateGeometry();
  update();
}

void SessionClockText::setPaused(bool paused) {
  if (paused == _paused) return;
  _paused = paused;
  // The paused state is part of the accessible name, so screen readers have to be told that the
  // name changed.
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

QString SessionClockText::accessibleLabel() const {
  const AppLocalizations& l10n = localizationsOf(*this);
  QString label = l10n.pick("Connection time", "Время подключения");
  if (_paused) label += QStringLiteral(". ") + l10n.pick("Paused", "На паузе");
  return label;
}

// Lays a character out on first use and keeps it for later paints. The reference points into a
// cache that a font change empties, so use it at once and do not store it.
const SessionClockText::Glyph& SessionClockText::_glyph(QChar c) const {
  auto found = _glyphs.find(c);
  if (found == _glyphs.end()) {
    Glyph glyph;
    glyph.text.setText(QString(c));
    glyph.text.setTextFormat(Qt::PlainText);
    glyph.text.prepare(QTransform(), font());
    glyph.advance = QFontMetricsF(font()).horizontalAdvance(c);
    found = _glyphs.insert(c, std::move(glyph));
  }
  return *found;
}

double SessionClockText::_digitCell() const {
  // A negative cell means not measured yet. The cell takes the widest of the ten digits, so any
  // digit fits.
  if (_cell < 0) {
    _cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
      _cell = std::max(_cell, _glyph(QLatin1Char(digit)).advance);
    }
  }
  return _cell;
}

double SessionClockText::_textWidth() const {
  const double cell = _digitCell();
  double width = 0;
  // Digits count as full cells whatever their own width, so 11:11:11 is as wide as 00:00:00.
  for (QChar c : _text) width += c.isDigit() ? cell : _glyph(c).advance;
  return width;
}

QSize SessionClockText::sizeHint() const {
  const int width = std::max(kMinWidth, static_cast<int>(std::ceil(_textWidth())));
  return QSize(width, static_cast<int>(std::ceil(timerTextStyle().lineHeight())));
}

void SessionClockText::paintEvent(QPaintEvent*) {
  if (_text.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(timerTextStyle().color);
  const QFontMetricsF metrics(font());
  const double cell = _digitCell();
  // Each character is laid out once; a static text is placed by its top.
  const double top = (height() - metrics.height()) / 2;
  // The text ends at the right edge, so room left over by the minimum width stays on its left.
  double x = width() - _textWidth();
  for (QChar c : _text) {
    const Glyph& glyph = _glyph(c);
    const double box = c.isDigit() ? cell : glyph.advance;
    // Centres a narrow digit in its cell: with a cell of 9 and an advance of 5 it moves 2 to the
    // right.
    painter.drawStaticText(QPointF(x + (box - glyph.advance) / 2, top), glyph.text);
    x += box;
  }
}

void SessionClockText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Both the laid out characters and the cell were measured with the old font.
    _glyphs.clear();
    _cell = -1;
  }
  // The label is picked when it is asked for, so it only needs announcing here.
  if (event->type() == QEvent::LocaleChange) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

// --- The row. ---

SessionRow::SessionRow(AppContainer& ref, std::optional<core::Duration> elapsed, bool paused,
                       QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _elapsed(elapsed),
      _paused(paused),
      _displayed(elapsed),
      _caption(new StyledLabel(sessionCaptionStyle(), this)),
      _clock(new SessionClockText(this)),
      _onScreen(*this, [this](bool on) {
        // The ticker is off while the row is off screen, so the shown time is stale on return;
        // this catches up at once instead of at the next full second.
        if (on && running()) _tick();
        _syncTicker();
      }) {
  setObjectName(QString::fromLatin1(kKey));
  _measured = MeasuredView(QString::fromLatin1(kKey), *this);
  _caption->setObjectName(QStringLiteral("session-caption"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Without this flag a layout would not ask heightForWidth(), and a wrapped row would get the
  // height of one line.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _retext();
  _syncTicker();
}

SessionRow::~SessionRow() = default;

void SessionRow::setValues(std::optional<core::Duration> elapsed, bool paused) {
  if (elapsed == _elapsed && paused == _paused) return;
  _elapsed = elapsed;
  _paused = paused;
  // The given time is shown as it is until the next tick replaces it with the clock's reading.
  _displayed = elapsed;
  _retext();
  _layOut();
  _syncTicker();
}

void SessionRow::_syncTicker() {
  if (running() && _onScreen.onScreen()) {
    // A ticker already waiting is left alone, so repeated calls do not disturb its timing.
    if (!_ticker.active()) _armTicker();
  } else {
    _ticker.cancel();
  }
}

void SessionRow::_armTicker() {
  using namespace std::chrono;
  const core::Duration elapsed = sessionClockProvider(_ref).elapsed();
  // The wait ends at the next full second: at 3.4 seconds elapsed it is 0.6. A negative time is
  // taken as zero and waits a whole second.
  const core::Duration intoSecond =
      elapsed < core::Duration::zero() ? core::Duration::zero() : elapsed % seconds(1);
  _ticker = _ref.scheduler().singleShot(seconds(1) - intoSecond, [this] {
    _tick();
    // Reading the clock again for each wait keeps delays from adding up: a callback that runs at
    // 5.03 waits 0.97 for the next one.
    _armTicker();
  });
}

void SessionRow::_tick() {
  _displayed = sessionClockProvider(_ref).elapsed();
  _clock->setText(formatElapsed(*_displayed));
}

void SessionRow::_retext() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const QString caption =
      _paused ? l10n.pick("Paused", "На паузе") : l10n.pick("TIME QOX", "ВРЕМЯ QOX");
  if (caption != _caption->text()) {
    _caption->setText(caption);
    updateGeometry();
  }
  _clock->setPaused(_paused);
  // Without a time the clock gets an empty text: it draws nothing but still asks for its minimum
  // width.
  _clock->setText(_displayed ? formatElapsed(*_displayed) : QString());
}

// An exact fit counts as one line. Both heightForWidth() and _layOut() decide by this test, so the
// height asked for matches the placement.
bool SessionRow::_fitsOnOneLine(int width) const {
  return _caption->sizeHint().width() + kGap + _clock->sizeHint().width() <= width;
}

QSize SessionRow::sizeHint() const {
  const QSize caption = _caption->sizeHint();
  const QSize clock = _clock->sizeHint();
  return QSize(caption.width() + kGap + clock.width(), std::max(caption.height(), clock.height()));
}

QSize SessionRow::minimumSizeHint() const {
  const QSize caption = _caption->sizeHint();
  const QSize clock = _clock->sizeHint();
  // The narrowest form is the wrapped one, as wide as the wider child; a width of 0 asks for the
  // height of both lines.
  return QSize(std::max(caption.width(), clock.width()), heightForWidth(0));
}

int SessionRow::heightForWidth(int width) const {
  const int caption = _caption->sizeHint().height();
  const int clock = _clock->sizeHint().height();
  if (_fitsOnOneLine(width)) return std::max(caption, clock);
  return caption + kLineGap + clock;
}

void SessionRow::_layOut() {
  const QSize caption = _caption->sizeHint();
  const QSize clock = _clock->sizeHint();
  _wrapped = !_fitsOnOneLine(width());
  if (!_wrapped) {
    const int line = std::max(caption.height(), clock.height());
    _caption->setGeometry(0, (line - caption.height()) / 2, std::min(caption.width(), width()),
                          caption.height());
    // The clock keeps to the right edge, and the lower of the two children is centred on the line.
    _clock->setGeometry(width() - clock.width(), (line - clock.height()) / 2, clock.width(),
                        clock.height());
  } else {
    // A wrapped run starts at the row's start, like the first.
    _caption->setGeometry(0, 0, std::min(caption.width(), width()), caption.height());
    _clock->setGeometry(0, caption.height() + kLineGap, clock.width(), clock.height());
  }
}

bool SessionRow::event(QEvent* event) {
  // The clock or the caption asked for another size: place them again.
  if (event->type() == QEvent::LayoutRequest) {
    // With no layout on the row, Qt posts a child's updateGeometry() to it as this event. A longer
    // clock text may turn one line into two, so the row's own size hint is renewed as well.
    _layOut();
    updateGeometry();
  }
  return QWidget::event(event);
}

void SessionRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layOut();
}

void SessionRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) {
    _retext();
    // A caption in another language may have another width, which can change whether the row
    // wraps.
    _layOut();
  }
}

}  // namespace qox::app
