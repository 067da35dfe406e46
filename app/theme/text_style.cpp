/*
 * Turns design values into text styles and styles into Qt fonts. The size and weight floors act
 * once, when qoxTextStyle builds a style, so a stored size is already the final one. The user's
 * text scale is applied later, each time a font or line height is asked for, which lets one stored
 * style follow a changed factor.
 */
#include "app/theme/text_style.h"

#include <QFontMetricsF>

#include "app/theme/text_scale.h"

namespace qox::app {

namespace {

// Logical pixels per inch: Qt's high-DPI scaling keeps the logical resolution at 96, so a
// point size of px * 72 / 96 renders px logical pixels.
constexpr double kLogicalDpi = 96;

const QColor& mainTextColor() {
  static const QColor color = QColor::fromRgba(0xFFEDF1E4);
  return color;
}

QFont fontAt(const TextStyle& style, double size) {
  QFont font;
  QStringList families{style.family};
  families += style.fallback;
  font.setFamilies(families);
  // Converts pixels to points: 16 px gives 16 * 72 / 96 = 12 pt.
  font.setPointSizeF(size * 72.0 / kLogicalDpi);
  font.setWeight(toQtWeight(style.weight));
  if (style.letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace

// A plain cast is enough because Qt's named weights use the same numbers, 100 to 900.
QFont::Weight toQtWeight(FontWeight weight) { return static_cast<QFont::Weight>(weight); }

QFont TextStyle::font() const { return fontAt(*this, TextScale::scale(size)); }

QFont TextStyle::unscaledFont() const { return fontAt(*this, size); }

double TextStyle::lineHeight() const {
  const double scaled = TextScale::scale(size);
  if (heightFactor) return scaled * *heightFactor;
  // The metrics come from the already scaled font, so the scale must not be multiplied in again.
  return QFontMetricsF(font()).lineSpacing();
}

TextStyle TextStyle::withColor(QColor c) const {
  TextStyle copy = *this;
  copy.color = c;
  return copy;
}

// Applies no weight floor, so w400 stays w400 here; the axis value changes together with the
// weight.
TextStyle TextStyle::withWeight(FontWeight w) const { return _uiRole(*this, w); }

double _uiSize(double size) {
  if (size >= 17) return size;
  if (size < 12) return size + 2;
  if (size < 14) return 14;
  return size + 1;
}

FontWeight _uiWeight(FontWeight weight) {
  return static_cast<int>(weight) < static_cast<int>(FontWeight::w500) ? FontWeight::w500 : weight;
}

TextStyle _uiRole(TextStyle style, FontWeight weight) {
  style.weight = weight;
  style.wght = static_cast<double>(weight);
  return style;
}

TextStyle _variableStyle(QColor color, FontWeight weight, std::optional<double> heightFactor,
                         std::optional<double> letterSpacing, double size) {
  TextStyle style;
  style.color = color;
  style.size = size;
  style.heightFactor = heightFactor;
  style.letterSpacing = letterSpacing;
  return _uiRole(style, weight);
}

TextStyle qoxTextStyle(double size, const TextStyleOptions& options) {
  std::optional<double> factor;
  // Divides by the requested size, not the floored one: size 13 with line height 20 gives about
  // 1.54, and at the floored 14 px the line becomes about 21.5 px. A size of zero or less leaves
  // the factor unset, which avoids the division.
  if (options.lineHeight && size > 0) factor = *options.lineHeight / size;
  return _variableStyle(options.color.value_or(mainTextColor()), _uiWeight(options.weight), factor,
                        options.letterSpacing, _uiSize(size));
}

TextStyle qoxHeadingStyle(double size, const HeadingStyleOptions& options) {
  return qoxTextStyle(size, {.color = options.color,
                             .letterSpacing = options.letterSpacing,
                             .lineHeight = options.lineHeight,
                             .weight = FontWeight::w700});
}

TextStyle timerTextStyle() {
  return _variableStyle(mainTextColor(), FontWeight::w600, 1.1, std::nullopt, 34);
}

}  // namespace qox::app
