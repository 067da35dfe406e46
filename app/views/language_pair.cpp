/*
 * Draws a language code with a chevron and slides a chip in and out beside it to switch the app's
 * language. Both controls hand their taps and Escape back to LanguagePair, which owns the open
 * flag. _setOpen is the single place that flips the flag: it starts the animation, installs or
 * removes the application-wide event filter and tells accessibility. Each animation step then runs
 * _placeChip, which derives the chip's position, opacity and visibility from the flag and the
 * animation value together. A picked code goes to the preferences; the row's own text follows the
 * view's locale.
 */
#include "app/views/language_pair.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

#include "app/container/app_container.h"
#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/views/localizations_of.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr int kRowPaddingLeft = 10;
constexpr int kRowPaddingRight = 8;
constexpr int kLanguagePairChevronGap = 4;
constexpr double kLanguagePairChevronSize = 14;
constexpr int kChipGap = 6;
constexpr double kChipRadius = 12;
// How far to the left of its place the chip starts, as a share of its width.
constexpr double kChipSlide = 0.35;

TextStyle codeStyle() { return qoxTextStyle(14, {.weight = FontWeight::w700}); }

}  // namespace

// --- The row. ---

LanguageRow::LanguageRow(LanguagePair& pair, QWidget* parent)
    : PaintedControl(parent), _pair(pair) {
  setObjectName(QStringLiteral("language-pair-row"));
  setFont(codeStyle().font());
}

QString LanguageRow::codeText() const { return _pair.currentCode().toUpper(); }

QSize LanguageRow::sizeHint() const {
  const double text = QFontMetricsF(font()).horizontalAdvance(codeText());
  // A code 24 px wide gives 10 + 24 + 4 + 14 + 8 = 60; a very narrow one is widened to 44, so the
  // row is at least square.
  const int width = kRowPaddingLeft + static_cast<int>(std::ceil(text)) + kLanguagePairChevronGap +
                    static_cast<int>(kLanguagePairChevronSize) + kRowPaddingRight;
  return QSize(std::max(width, LanguagePair::kRowHeight), LanguagePair::kRowHeight);
}

QString LanguageRow::accessibleLabel() const {
  const QString lead = localizationsOf(*this).pick("Language", "Язык");
  return lead + QStringLiteral(": ") + LanguagePair::languageName(_pair.currentCode());
}

QAccessible::State LanguageRow::accessibleStates() const {
  QAccessible::State state;
  state.expandable = true;
  state.expanded = _pair.isOpen();
  return state;
}

void LanguageRow::activate() { _pair.toggle(); }

bool LanguageRow::dismiss() {
  // Returning false while closed lets Escape go on to the base class, so the row does not swallow
  // a key it has no use for.
  if (!_pair.isOpen()) return false;
  _pair.close();
  return true;
}

void LanguageRow::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TextStyle style = codeStyle();
  painter.setFont(font());
  painter.setPen(style.color);
  const QString code = codeText();
  const double textWidth = QFontMetricsF(font()).horizontalAdvance(code);
  painter.drawText(QRectF(kRowPaddingLeft, 0, textWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, code);
  const QPixmap chevron = iconPixmap(QoxIcon::chevronForward, kLanguagePairChevronSize,
                                     devicePixelRatioF(), theme.colorScheme.onSurfaceMuted());
  painter.drawPixmap(QPointF(kRowPaddingLeft + textWidth + kLanguagePairChevronGap,
                             (height() - kLanguagePairChevronSize) / 2),
                     chevron);
  focusRing().paint(painter, rect(), 12);
}

// --- The chip. ---

LanguageChip::LanguageChip(LanguagePair& pair, QWidget* parent)
    : PaintedControl(parent), _pair(pair) {
  setObjectName(QStringLiteral("language-pair-chip"));
  setFont(codeStyle().font());
  setFixedSize(LanguagePair::kChipSize);
}

void LanguageChip::setCode(const QString& code) {
  _code = code;
  update();
}

void LanguageChip::setOpacity(double opacity) {
  _opacity = opacity;
  update();
}

QString LanguageChip::accessibleLabel() const { return LanguagePair::languageName(_code); }

void LanguageChip::activate() { _pair.pickOther(); }

bool LanguageChip::dismiss() {
  _pair.close();
  return true;
}

void LanguageChip::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(_opacity);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(theme.colorScheme.outline, 1));
  painter.setBrush(theme.colorScheme.surfaceContainerHighest);
  painter.drawRoundedRect(box, kChipRadius, kChipRadius);
  painter.setFont(font());
  painter.setPen(codeStyle().color);
  painter.drawText(rect(), Qt::AlignCenter, _code.toUpper());
  focusRing().paint(painter, rect(), kChipRadius);
}

// --- The pair. ---

LanguagePair::LanguagePair(AppContainer& ref, QWidget* parent)
    : QWidget(parent), _prefs(userPrefsProvider(ref)) {
  setObjectName(QStringLiteral("language-pair"));
  _row = new LanguageRow(*this, this);
  _chip = new LanguageChip(*this, this);
  _chip->hide();
  _switch = std::make_unique<AnimationController>(ref.scheduler(), kSwitch, motionOn(ref), this);
  _switchValue = _switch->listen([this](double) { _placeChip(); });
  _switchDismissed = _switch->onDismissed([this] { _placeChip(); });
  // _retext calls _placeChip, which reads the animation's value, so the controller has to exist by
  // now.
  _retext();
  setFixedSize(sizeHint());
}

LanguagePair::~LanguagePair() {
  if (_filtering) qApp->removeEventFilter(this);
}

QString LanguagePair::currentCode() const { return viewLanguageCode(*this); }

QString LanguagePair::otherCode() const {
  // A locale other than Russian is offered Russian: "de" gives "ru".
  return currentCode() == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru");
}

QString LanguagePair::languageName(const QString& code) {
  if (code == QLatin1String("en")) return QStringLiteral("English");
  if (code == QLatin1String("ru")) return QString::fromUtf8("Русский");
  return code;
}

QSize LanguagePair::sizeHint() const {
  const QSize row = _row->sizeHint();
  return QSize(row.width() + kChipGap + kChipSize.width(), kRowHeight);
}

void LanguagePair::toggle() { _setOpen(!_open); }

void LanguagePair::close() { _setOpen(false); }

void LanguagePair::pickOther() {
  // The chip stays on screen while it fades out, so a second tap can arrive after the pair has
  // closed; it is dropped here.
  if (!_open) return;
  const QString code = _chip->code();
  UserPrefsNotifier& prefs = _prefs;
  _setOpen(false);
  // The call captures the code by value and the notifier by reference, but not the pair, so it
  // does not depend on this widget still being there once the language change rebuilds the
  // screens.
  runUnawaited([&prefs, code] { return prefs.setLanguage(code); },
               QStringLiteral("language: change failed: "));
}

void LanguagePair::_setOpen(bool open) {
  if (open == _open) return;
  // The flag is set before the animation starts, because _placeChip picks the curve and decides on
  // hiding by it.
  _open = open;
  if (_open) {
    _chip->setCode(otherCode());
    if (!_filtering) {
      // A filter on the application sees presses on other widgets too, but every event then passes
      // through it, so it is installed only while open; _filtering keeps installing and removing
      // paired.
      qApp->installEventFilter(this);
      _filtering = true;
    }
    _switch->forward();
  } else {
    if (_filtering) {
      qApp->removeEventFilter(this);
      _filtering = false;
    }
    _switch->reverse();
  }
  _placeChip();
  _row->update();
  QAccessible::State changed;
  // In a state-change event the set bits name the states that changed, not their new values; those
  // come from accessibleStates.
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(_row, changed);
  QAccessible::updateAccessibility(&event);
}

QRect LanguagePair::_chipRest() const {
  // Beside a 60 px row the chip rests at x = 66, y = (44 - 36) / 2 = 4.
  return QRect(QPoint(_row->width() + kChipGap, (kRowHeight - kChipSize.height()) / 2), kChipSize);
}

void LanguagePair::_placeChip() {
  const double t = _switch->value();
  // Both conditions matter: a pair just opened may also have the value 0 and must show its chip,
  // while one just closed must keep it until the value has run down.
  if (t <= 0 && !_open) {
    // Focus moves to the row before hiding, since Qt would otherwise pass it on to the next widget
    // in the focus chain.
    if (_chip->hasFocus()) _row->setFocus();
    _chip->hide();
    return;
  }
  const double eased = (_open ? easeOutCubic() : easeInCubic()).valueForProgress(t);
  const QRect rest = _chipRest();
  // The shift goes from 0.35 * 52 = 18.2, rounded to 18 px, at eased 0, through 9 px at 0.5, to
  // none at 1.
  const int shift = static_cast<int>(std::lround(kChipSlide * kChipSize.width() * (1 - eased)));
  _chip->move(rest.topLeft() - QPoint(shift, 0));
  _chip->setOpacity(eased);
  _chip->show();
}

void LanguagePair::_retext() {
  // The row takes its new width first, because _placeChip measures the chip's place from it.
  _row->setFixedSize(_row->sizeHint());
  _row->move(0, 0);
  setFixedSize(sizeHint());
  _placeChip();
  _row->update();
}

bool LanguagePair::eventFilter(QObject*, QEvent* event) {
  QPointF global;
  if (event->type() == QEvent::MouseButtonPress) {
    global = static_cast<QMouseEvent*>(event)->globalPosition();
  } else if (event->type() == QEvent::TouchBegin) {
    const auto* touch = static_cast<QTouchEvent*>(event);
    if (touch->points().isEmpty()) return false;
    global = touch->points().front().globalPosition();
  } else {
    return false;
  }
  // The area covers the row, the gap and the chip. A press on the row has to count as inside:
  // closing on it would let the release toggle the pair open again.
  const QRect area(mapToGlobal(QPoint(0, 0)), size());
  if (_open && !area.contains(global.toPoint())) close();
  // The tap goes on to whatever it was meant for.
  return false;
}

void LanguagePair::changeEvent(QEvent* event) {
  // A new locale changes the code in the row and with it the width of the row and the pair.
  if (event->type() == QEvent::LocaleChange) _retext();
  QWidget::changeEvent(event);
}

void LanguagePair::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeChip();
}

}  // namespace qox::app
