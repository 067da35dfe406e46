/*
 * Paints a country's flag or a fallback mark in a box of fixed size. The code is kept as given and
 * normalised only on lookup. Both the question whether a flag shows and the making of its pixmap
 * rest on the same resource lookup, and painting asks for the pixmap afresh each time.
 */
#include "app/views/country_flag.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/theme/qox_theme.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr double kCountryFlagRadius = 4;
constexpr double kOutlineAlpha = 0.18;
constexpr double kFallbackFillAlpha = 0.06;
const char* const kFallbackMark = "◎";

QString normalized(const QString& code) { return code.trimmed().toUpper(); }

}  // namespace

CountryFlagBox::CountryFlagBox(const QString& code, QWidget* parent)
    : QWidget(parent), _code(code) {
  setObjectName(QStringLiteral("country-flag"));
  setFixedSize(kSize);
  // Presses pass through to whatever lies beneath the flag.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountryFlagBox::setCode(const QString& code) {
  // Compared as given, so going from "de" to "DE" repaints the same flag.
  if (code == _code) return;
  _code = code;
  update();
}

bool CountryFlagBox::showsFlag() const { return !flagResource(_code).isEmpty(); }

QString CountryFlagBox::flagResource(const QString& code) {
  const QString upper = normalized(code);
  // " de " becomes "DE" and leads to de.svg, while "DEU" and an empty code stop here.
  if (upper.size() != 2) return {};
  // Only letters name a file; anything else has no flag.
  for (QChar c : upper) {
    if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return {};
  }
  const QString resource =
      QStringLiteral(":/qox/flags/") + upper.toLower() + QStringLiteral(".svg");
  return QFile::exists(resource) ? resource : QString();
}

QPixmap CountryFlagBox::flagPixmap(const QString& code, QSize size, qreal devicePixelRatio) {
  const QString resource = flagResource(code);
  if (resource.isEmpty() || size.isEmpty()) return {};
  return svgPixmap(resource, QSizeF(size), devicePixelRatio, QColor(), SvgFit::cover);
}

void CountryFlagBox::paintEvent(QPaintEvent*) {
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so that the one pixel line covers whole pixels: 27 x 18 becomes 26 x 17,
  // starting at 0.5.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(box, kCountryFlagRadius, kCountryFlagRadius);

  // A null pixmap, whatever its cause, leads to the fallback mark.
  const QPixmap flag = flagPixmap(_code, size(), devicePixelRatioF());
  painter.save();
  painter.setClipPath(outline);
  if (!flag.isNull()) {
    painter.drawPixmap(QPointF(0, 0), flag);
  } else {
    QColor fill = colors.onSurface;
    fill.setAlphaF(kFallbackFillAlpha);
    painter.fillRect(rect(), fill);
    const TextStyle style = qoxTextStyle(12, {.color = colors.onSurfaceMuted()});
    painter.setFont(style.unscaledFont());
    painter.setPen(style.color);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kFallbackMark));
  }
  // Drops the clip before the outline is drawn: the line is centred on the clip path, so its outer
  // half would be cut off.
  painter.restore();

  QColor line = colors.onSurface;
  line.setAlphaF(kOutlineAlpha);
  painter.setPen(QPen(line, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
}

}  // namespace qox::app
