/*
 * Draws a labelled switch for a saved preference and holds no copy of the flag: checked() reads it
 * from the notifier each time. A press only asks the notifier to save the opposite value; the
 * listener set up in the constructor then repaints the row and tells screen readers. The label box
 * is worked out from the switch's place, so painting and the check for cut text use the same
 * width.
 */
#include "app/features/menu/ru_direct_row.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/views/localizations_of.h"

namespace qox::app {

namespace {

constexpr int kPaddingX = 8;
constexpr int kRuDirectRowGap = 12;

TextStyle rowLabelStyle() { return qoxTextStyle(15); }

}  // namespace

RuDirectRow::RuDirectRow(UserPrefsNotifier& prefs, QWidget* parent)
    : PaintedControl(parent), _prefs(prefs) {
  setObjectName(QString::fromLatin1(kKey));
  setFont(rowLabelStyle().font());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _watch = _prefs.listen(
      [this](const core::UserPrefs&) {
        // In a state change event the flags mark which states changed, not their new values; the
        // new value is read through accessibleStates().
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
        update();
      },
      false);
  adoptAccessibleInterface(*this);
}

// The listener captures this, so it must be cancelled before the row is gone.
RuDirectRow::~RuDirectRow() { _watch.cancel(); }

bool RuDirectRow::checked() const { return _prefs.prefs().ruDirect(); }

QString RuDirectRow::accessibleLabel() const {
  return localizationsOf(*this).pick("RU sites direct", "РФ сайты напрямую");
}

QAccessible::State RuDirectRow::accessibleStates() const {
  QAccessible::State state;
  state.checkable = true;
  state.checked = checked();
  return state;
}

QSize RuDirectRow::sizeHint() const {
  const QFontMetricsF metrics(font());
  const double width = kPaddingX * 2 + metrics.horizontalAdvance(accessibleLabel()) +
                       kRuDirectRowGap + kSwitch.width();
  // A font 20 px high gives 38, so the row stays at 44; one 30 px high gives 48.
  const int height = std::max<int>(kMinHeight, static_cast<int>(std::ceil(metrics.height())) + 18);
  return QSize(static_cast<int>(std::ceil(width)), height);
}

QSize RuDirectRow::minimumSizeHint() const {
  return QSize(kSwitch.width() + 2 * kPaddingX, sizeHint().height());
}

// In a row of 300 by 44 the switch starts at x = 300 - 8 - 40 = 252 and y = (44 - 24) / 2 = 10.
QRect RuDirectRow::switchRect() const {
  return QRect(QPoint(width() - kPaddingX - kSwitch.width(), (height() - kSwitch.height()) / 2),
               kSwitch);
}

void RuDirectRow::activate() {
  // The value is fixed here and the lambda captures the notifier, not the row, so the save does
  // not depend on the row living on.
  const bool next = !checked();
  UserPrefsNotifier& prefs = _prefs;
  runUnawaited([&prefs, next] { return prefs.setRuDirect(next); },
               QStringLiteral("menu: saving the direct-sites setting failed: "));
}

QRectF RuDirectRow::_labelBox() const {
  // In a 300 px row the label runs from 8 to 240, 12 px before the switch. max() keeps a narrow
  // row from giving a negative width.
  return QRectF(kPaddingX, 0, std::max(0, switchRect().left() - kRuDirectRowGap - kPaddingX),
                height());
}

QStringList RuDirectRow::cutTexts() const {
  return cutOnOneLine(accessibleLabel(), font(), _labelBox().width());
}

void RuDirectRow::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (hovered()) {
    QColor shade = theme.colorScheme.onSurface;
    shade.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(box, 12, 12);
  }
  const QRect track = switchRect();
  const QRectF label = _labelBox();
  painter.setFont(font());
  painter.setPen(theme.colorScheme.onSurface);
  painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font()).elidedText(accessibleLabel(), Qt::ElideRight,
                                                    label.width()));
  // The switch: a filled track with the knob at the end while on, an outlined one at the start
  // while off.
  const bool on = checked();
  const double radius = track.height() / 2.0;
  painter.setPen(on ? Qt::NoPen : QPen(theme.colorScheme.outline, 1.5));
  painter.setBrush(on ? theme.colorScheme.primary : theme.colorScheme.surfaceContainerHighest);
  painter.drawRoundedRect(QRectF(track).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  // With the 24 px track the knob is 18 px wide while on and 14 px while off.
  const double knob = on ? track.height() - 6.0 : track.height() - 10.0;
  // QRect::right() is left + width - 1, hence the + 1: for a track from 252 to 292 the knob's
  // centre is at 280 while on and 264 while off.
  const double cx = on ? track.right() + 1 - radius : track.left() + radius;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? theme.colorScheme.onPrimary : theme.colorScheme.onSurfaceMuted());
  painter.drawEllipse(QPointF(cx, track.center().y() + 0.5), knob / 2, knob / 2);
  focusRing().paint(painter, box, 12);
}

void RuDirectRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    updateGeometry();
    update();
  }
  PaintedControl::changeEvent(event);
}

}  // namespace qox::app
