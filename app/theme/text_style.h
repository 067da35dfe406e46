#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace qox::app {

// Font weights by their numeric value, as the design names them (w400 is the regular face).
enum class FontWeight : int {
  w100 = 100,
  w200 = 200,
  w300 = 300,
  w400 = 400,
  w500 = 500,
  w600 = 600,
  w700 = 700,
  w800 = 800,
  w900 = 900,
};

// The app's font family, and the family consulted for glyphs it lacks (★ ☆ ◎).
inline constexpr const char* kQoxFontFamily = "Manrope";
inline constexpr const char* kQoxFallbackFamily = "QoxCurrency";

// A text style: what a text is drawn with. Sizes and spacings are logical pixels.
struct TextStyle {
  QColor color;
  // The size the text renders at.
  double size = 14;
  FontWeight weight = FontWeight::w400;
  // The value of the font's "wght" axis; styles set it to the weight's numeric value. The
  // bundled faces are static, so the weight picks the face and the axis value is kept for
  // fonts that have the axis.
  double wght = 400;
  std::optional<double> letterSpacing;
  // Line height as a factor of the size; none leaves the font's own line spacing.
  std::optional<double> heightFactor;
  QString family = QString::fromLatin1(kQoxFontFamily);
  QStringList fallback{QString::fromLatin1(kQoxFallbackFamily)};

  // The font of this style at the process's text scale (TextScale).
  QFont font() const;
  // The same font at exactly `size`, for glyphs that the user's text size must not scale.
  QFont unscaledFont() const;
  // The distance between two baselines for this style at the process's text scale.
  double lineHeight() const;

  TextStyle withColor(QColor c) const;
  TextStyle withWeight(FontWeight w) const;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextStyleOptions {
  // The main text colour unless given.
  std::optional<QColor> color = std::nullopt;
  std::optional<double> letterSpacing = std::nullopt;
  // Line height in logical pixels; the style keeps it as a factor of the requested size.
  std::optional<double> lineHeight = std::nullopt;
  FontWeight weight = FontWeight::w400;
};

struct HeadingStyleOptions {
  std::optional<QColor> color = std::nullopt;
  std::optional<double> letterSpacing = std::nullopt;
  std::optional<double> lineHeight = std::nullopt;
};

// The style most texts of the app use: `size` through the size floor, the weight through the
// weight floor, family Manrope with the fallback family. A line height becomes the factor
// lineHeight / size (the requested size), so lines grow with the floor.
TextStyle qoxTextStyle(double size, const TextStyleOptions& options = {});
// qoxTextStyle in weight w700.
TextStyle qoxHeadingStyle(double size, const HeadingStyleOptions& options = {});

// The session clock's style: 34 px semi-bold in the main text colour, exactly (no size or
// weight floor), with a line height of 1.1.
TextStyle timerTextStyle();

// The size floor: 17 and above unchanged; below 12 two more; 12 to below 14 become 14; 14 to
// below 17 one more.
double _uiSize(double size);
// The weight floor: lighter than w500 becomes w500.
FontWeight _uiWeight(FontWeight weight);
// The style with that weight and the matching "wght" axis value.
TextStyle _uiRole(TextStyle style, FontWeight weight);
// A style with exactly these values, the app's family and fallback, and "wght" from the weight.
TextStyle _variableStyle(QColor color, FontWeight weight, std::optional<double> heightFactor,
                         std::optional<double> letterSpacing, double size);

// Qt's weight for one of ours.
QFont::Weight toQtWeight(FontWeight weight);

}  // namespace qox::app
