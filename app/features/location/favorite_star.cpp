/*
 * Paints a star that works as a checkable control and hands each activation to a callback.
 * activate() does not change _favorite itself, so the star looks the same until its owner supplies
 * the new state. The glyph, its colour, the spoken label and the checked state all derive from
 * that one flag and so agree.
 */
#include "app/features/location/favorite_star.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"
#include "app/views/localizations_of.h"

namespace qox::app {

namespace {

constexpr QRgb kOffColor = 0xFFAAB5A4;

}  // namespace

FavoriteStar::FavoriteStar(bool favorite, QString place, std::function<void()> onToggle,
                           QWidget* parent)
    : PaintedControl(parent),
      _favorite(favorite),
      _place(std::move(place)),
      _onToggle(std::move(onToggle)) {
  setObjectName(QStringLiteral("favorite-star"));
  setFixedSize(kTarget);
}

QString FavoriteStar::glyph() const {
  return _favorite ? QString::fromUtf8("★") : QString::fromUtf8("☆");
}

QColor FavoriteStar::glyphColor() const {
  return _favorite ? qoxTheme().colorScheme.secondary : QColor::fromRgba(kOffColor);
}

QString FavoriteStar::accessibleLabel() const {
  const AppLocalizations& l10n = localizationsOf(*this);
  // The label names what activation will do, while accessibleStates() carries the present state: a
  // favorite "Paris" reads "Remove from favorites: Paris" and is checked.
  const QString action = _favorite ? l10n.pick("Remove from favorites", "Убрать из избранного")
                                   : l10n.pick("Add to favorites", "Добавить в избранное");
  return action + QStringLiteral(": ") + _place;
}

QAccessible::State FavoriteStar::accessibleStates() const {
  QAccessible::State state;
  state.checkable = true;
  state.checked = _favorite;
  return state;
}

void FavoriteStar::activate() {
  // Calling an empty std::function would throw, so a star without a callback does nothing.
  if (_onToggle) _onToggle();
}

void FavoriteStar::mousePressEvent(QMouseEvent* event) {
  // Only the left button shades the star, and pressing another one clears the shade. _pressed
  // affects painting alone; the event still goes on to the base class.
  _pressed = event->button() == Qt::LeftButton;
  update();
  PaintedControl::mousePressEvent(event);
}

void FavoriteStar::mouseReleaseEvent(QMouseEvent* event) {
  _pressed = false;
  update();
  PaintedControl::mouseReleaseEvent(event);
}

void FavoriteStar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  if ((hovered() || _pressed) && isEnabled()) {
    QColor shade = qoxTheme().colorScheme.onSurface;
    // Pressing wins over hovering, with twice the opacity.
    shade.setAlphaF(_pressed ? 0.12f : 0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(box);
  }
  const TextStyle style =
      qoxTextStyle(kGlyphSize, {.color = glyphColor(), .weight = FontWeight::w400});
  painter.setFont(style.font());
  painter.setPen(style.color);
  painter.drawText(box, Qt::AlignCenter, glyph());
  focusRing().paint(painter, box, box.height() / 2);
}

}  // namespace qox::app
