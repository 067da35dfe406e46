/*
 * Paints a pressable card for the chosen country, or an invitation to choose one; only the flag is
 * a child widget. The texts are worked out on demand from the stored location and the current
 * language, so no string has to be kept in step. New data and language switches both go through
 * _changed, which refreshes flag, geometry, picture and accessible name. titleRect fixes the text
 * column for painting, scaling and the check for cut texts, and it relies on _trailingWidth
 * matching what paintEvent draws at the end.
 */
#include "app/features/home/country_card.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/features/location/location_title.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/views/country_flag.h"
#include "app/views/localizations_of.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr int kFlagGap = 14;
constexpr int kChangeGap = 12;
constexpr int kChevronGap = 6;
constexpr double kChevronSize = 18;
constexpr int kLineGap = 4;

TextStyle titleStyle() { return qoxHeadingStyle(18); }
// Built anew on each call, so the colour is that of the theme in force at that moment.
TextStyle subtitleStyle() {
  return qoxTextStyle(13, {.color = qoxTheme().colorScheme.onSurfaceMuted()});
}
TextStyle changeStyle() {
  return qoxTextStyle(13, {.color = qoxTheme().colorScheme.secondary, .weight = FontWeight::w600});
}

}  // namespace

// _changed comes last because it needs both the flag and the location. The fixed vertical policy
// makes sizeHint's height the card's height in a layout.
CountryCard::CountryCard(std::optional<core::Location> location, std::function<void()> onTap,
                         std::vector<core::Location> locations, bool automatic, QWidget* parent)
    : PaintedControl(parent),
      _location(std::move(location)),
      _onTap(std::move(onTap)),
      _locations(std::move(locations)),
      _automatic(automatic),
      _flag(new CountryFlagBox(QString(), this)) {
  setObjectName(QString::fromLatin1(kKey));
  _measured = MeasuredView(QString::fromLatin1(kKey), *this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _changed();
}

// The three values are replaced together because subtitle reads all of them; changing one alone
// could show a mix of old and new.
void CountryCard::setLocation(std::optional<core::Location> location,
                              std::vector<core::Location> locations, bool automatic) {
  _location = std::move(location);
  _locations = std::move(locations);
  _automatic = automatic;
  _changed();
}

// Without a location the flag is hidden and its code emptied. The accessibility event is needed
// because the spoken label is built from the same data, and assistive tools would not learn of the
// change from a repaint.
void CountryCard::_changed() {
  _flag->setCode(_location ? normalizedCountryCode(*_location) : QString());
  _flag->setVisible(_location.has_value());
  _placeFlag();
  updateGeometry();
  update();
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

QString CountryCard::title() const {
  const AppLocalizations& l10n = localizationsOf(*this);
  if (!_location) return l10n.pick("Choose country", "Выбрать страну");
  return locationCountry(l10n, *_location);
}

// The order of the cases matters: a missing location comes before the automatic flag, and an
// automatic choice hides the city. The plain word for a country is left for a location that yields
// no city.
QString CountryCard::subtitle() const {
  const AppLocalizations& l10n = localizationsOf(*this);
  if (!_location) return l10n.pick("Automatic selection", "Автоматически");
  if (_automatic) return l10n.pick("Automatic", "Автоматически");
  if (auto city = locationCity(l10n, *_location, _locations)) return *city;
  return l10n.pick("Country", "Страна");
}

// An empty result means that no word is drawn; _trailingWidth and paintEvent both leave out its
// gap then.
QString CountryCard::changeText() const {
  if (!_location) return {};
  return localizationsOf(*this).pick("Change", "Изменить");
}

// With a location the parts are joined as "Choose country: title, subtitle", so the purpose of the
// card is heard before its present value.
QString CountryCard::accessibleLabel() const {
  const QString lead = localizationsOf(*this).pick("Choose country", "Выбрать страну");
  if (!_location) return lead;
  return lead + QStringLiteral(": ") + title() + QStringLiteral(", ") + subtitle();
}

// Measured on the window, not on the card, so the insets follow the window's size however wide the
// card is.
bool CountryCard::narrow() const { return window()->width() <= kNarrowWindow; }

QMargins CountryCard::padding() const {
  return narrow() ? QMargins(14, 14, 14, 14) : QMargins(20, 18, 20, 18);
}

// Without a location this is 12 + 18 = 30. With a change word 50 px wide it is 12 + 18 + 6 + 50 =
// 86.
double CountryCard::_trailingWidth() const {
  double width = kChevronSize;
  const QString change = changeText();
  if (!change.isEmpty()) {
    width += kChevronGap + QFontMetricsF(changeStyle().font()).horizontalAdvance(change);
  }
  return kChangeGap + width;
}

// Title and subtitle are centred vertically as one block, and this is its upper line. In a wide
// window a 360 px card without a location has its title from 20 to 360 - 20 - 30 = 310, so 290 px
// wide. The width is held at 0 when the trailing part leaves no room.
QRectF CountryCard::titleRect() const {
  const QMargins pad = padding();
  double left = pad.left();
  if (_location) left += CountryFlagBox::kSize.width() + kFlagGap;
  const double right = width() - pad.right() - _trailingWidth();
  const double titleHeight = titleStyle().lineHeight();
  const double column = titleHeight + kLineGap + subtitleStyle().lineHeight();
  const double top = (height() - column) / 2;
  return QRectF(left, top, std::max(0.0, right - left), titleHeight);
}

// Never enlarges: a title that fits gives 1, and one 300 px wide in 240 px of room gives 0.8. An
// empty title also gives 1, which avoids a division by zero.
double CountryCard::titleScale() const {
  const double text = QFontMetricsF(titleStyle().font()).horizontalAdvance(title());
  const double room = titleRect().width();
  if (text <= room || text <= 0) return 1;
  return room / text;
}

QSize CountryCard::sizeHint() const {
  const QMargins pad = padding();
  const double column = titleStyle().lineHeight() + kLineGap + subtitleStyle().lineHeight();
  // Rounded up, so that fractional line heights do not cost the text its last pixel.
  const int height =
      std::max(kMinHeight, static_cast<int>(std::ceil(column)) + pad.top() + pad.bottom());
  return QSize(360, height);
}

QSize CountryCard::minimumSizeHint() const { return QSize(kMinHeight * 2, sizeHint().height()); }

// Only the subtitle can be cut, as the title is scaled instead. Font and width must be those used
// for the ellipsis in paintEvent.
QStringList CountryCard::cutTexts() const {
  return cutOnOneLine(subtitle(), subtitleStyle().font(), titleRect().width());
}

void CountryCard::activate() {
  if (_onTap) _onTap();
}

// Depends on the card's height and the window's width, so it is repeated on a resize as well as on
// a change of data.
void CountryCard::_placeFlag() {
  const QSize size = CountryFlagBox::kSize;
  _flag->move(padding().left(), (height() - size.height()) / 2);
}

void CountryCard::resizeEvent(QResizeEvent* event) {
  PaintedControl::resizeEvent(event);
  _placeFlag();
}

// A new language changes the texts and the width of the change word, so the full refresh runs,
// including the accessible name.
void CountryCard::changeEvent(QEvent* event) {
  PaintedControl::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) _changed();
}

void CountryCard::paintEvent(QPaintEvent*) {
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.surfaceContainerHighest);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);

  // The title on one line, scaled down when it is wider than its room.
  const QRectF line = titleRect();
  const TextStyle title = titleStyle();
  painter.setFont(title.font());
  painter.setPen(title.color);
  painter.save();
  const double scale = titleScale();
  // The origin goes to the left edge at the line's middle, so a scaled title keeps its left edge
  // and stays centred on its line.
  painter.translate(line.left(), line.center().y());
  painter.scale(scale, scale);
  const double unscaledHeight = line.height();
  // The rectangle is in unscaled units: 240 px of room at a scale of 0.8 is 300 wide, the title's
  // full width. The extra unit leaves room for rounding.
  painter.drawText(QRectF(0, -unscaledHeight / 2, line.width() / scale + 1, unscaledHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, this->title());
  // Drops the scale again, which would otherwise shrink everything painted below.
  painter.restore();

  // The subtitle under it, cut with an ellipsis.
  const TextStyle sub = subtitleStyle();
  const QFont subFont = sub.font();
  const QRectF subLine(line.left(), line.bottom() + kLineGap, line.width(), sub.lineHeight());
  painter.setFont(subFont);
  painter.setPen(sub.color);
  painter.drawText(
      subLine, Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetricsF(subFont).elidedText(subtitle(), Qt::ElideRight, std::max(0.0, line.width())));

  // "Change" and the chevron at the end.
  double x = width() - padding().right() - kChevronSize;
  const QPixmap chevron = iconPixmap(QoxIcon::chevronForward, kChevronSize, devicePixelRatioF(),
                                     colors.onSurfaceMuted());
  painter.drawPixmap(QPointF(x, (height() - kChevronSize) / 2), chevron);
  const QString change = changeText();
  if (!change.isEmpty()) {
    const TextStyle style = changeStyle();
    const QFont font = style.font();
    const double w = QFontMetricsF(font).horizontalAdvance(change);
    // x moves from the chevron to the left. In a 360 px card with insets of 20 the chevron is at
    // 322 and a 50 px word starts at 266, 12 px after the title's room ends at 254.
    x -= kChevronGap + w;
    painter.setFont(font);
    painter.setPen(style.color);
    painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, change);
  }
  // Painted last, so that the card's background and contents do not cover the ring.
  focusRing().paint(painter, rect(), kRadius);
}

}  // namespace qox::app
