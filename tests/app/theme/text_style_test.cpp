/*
 * Checks the way from a requested size and weight to the glyphs drawn. A request passes through
 * the size and weight floors into a TextStyle, whose font() makes the Qt font, and Qt then picks a
 * bundled face, the symbols' fallback or a system face. Some cases compare the style's fields,
 * others ask Qt what it really chose, through QFontInfo, glyph runs or the files mapped into the
 * process. The theme must be installed first, which the fixture does once for the suite.
 */
#include "app/theme/text_style.h"

#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "app/theme/app_fonts.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_scale.h"
#include "tests/app/ui_kit/gui_printers.h"

namespace qox::app {
namespace {

class TextStyleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installQoxTheme(); }
};

struct SizeCase {
  double requested;
  double rendered;
};

TEST_F(TextStyleTest, SizeFloor) {
  // In this table sizes up to 12 gain 2, 13 and 13.5 both become 14, 14 to 16.5 gain 1, and 17 and
  // 20 stay as they are.
  const SizeCase cases[] = {{11, 13}, {12, 14},     {13, 14}, {13.5, 14}, {14, 15}, {14.5, 15.5},
                            {16, 17}, {16.5, 17.5}, {17, 17}, {20, 20},   {8, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_DOUBLE_EQ(_uiSize(c.requested), c.rendered);
    const TextStyle style = qoxTextStyle(c.requested);
    EXPECT_DOUBLE_EQ(style.size, c.rendered);
    // The font the style makes renders at that many logical pixels.
    if (c.rendered == static_cast<int>(c.rendered)) {
      // QFontInfo gives whole pixels, so 15.5 and 17.5 are left out.
      EXPECT_EQ(QFontInfo(style.font()).pixelSize(), static_cast<int>(c.rendered));
    }
  }
}

TEST_F(TextStyleTest, WeightFloorSetsTheAxisToo) {
  const struct {
    FontWeight asked;
    FontWeight used;
  } cases[] = {{FontWeight::w100, FontWeight::w500}, {FontWeight::w300, FontWeight::w500},
               {FontWeight::w400, FontWeight::w500}, {FontWeight::w500, FontWeight::w500},
               {FontWeight::w600, FontWeight::w600}, {FontWeight::w700, FontWeight::w700},
               {FontWeight::w900, FontWeight::w900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.asked));
    EXPECT_EQ(_uiWeight(c.asked), c.used);
    const TextStyle style = qoxTextStyle(16, {.weight = c.asked});
    EXPECT_EQ(style.weight, c.used);
    // The font's weight axis is a separate field from the weight, and the two must agree.
    EXPECT_DOUBLE_EQ(style.wght, static_cast<double>(c.used));
    EXPECT_EQ(style.font().weight(), static_cast<int>(c.used));
  }
  // The default weight renders as w500.
  EXPECT_EQ(qoxTextStyle(16).weight, FontWeight::w500);
  // No weight and w300 both end at w500, so the styles are equal in full.
  EXPECT_EQ(qoxTextStyle(16), qoxTextStyle(16, {.weight = FontWeight::w300}));
  EXPECT_DOUBLE_EQ(qoxTextStyle(16).size, 17);
}

TEST_F(TextStyleTest, LineHeightIsAFactorOfTheRequestedSize) {
  const TextStyle body = qoxTextStyle(12, {.lineHeight = 18});
  EXPECT_DOUBLE_EQ(body.size, 14);
  ASSERT_TRUE(body.heightFactor);
  // 18 / 12 = 1.5 comes from the requested size, but is applied to the rendered 14, which gives
  // 21. At 22 no floor applies, so the heading below keeps its 28.
  EXPECT_DOUBLE_EQ(*body.heightFactor, 1.5);
  EXPECT_DOUBLE_EQ(body.lineHeight(), 21);

  const TextStyle heading = qoxHeadingStyle(22, {.lineHeight = 28});
  EXPECT_DOUBLE_EQ(heading.size, 22);
  EXPECT_EQ(heading.weight, FontWeight::w700);
  EXPECT_DOUBLE_EQ(heading.wght, 700);
  EXPECT_DOUBLE_EQ(*heading.heightFactor, 28.0 / 22.0);
  EXPECT_DOUBLE_EQ(heading.lineHeight(), 28);

  EXPECT_FALSE(qoxTextStyle(16).heightFactor);
  EXPECT_FALSE(qoxTextStyle(16).letterSpacing);
  // Qt keeps spacing in 1/64 px.
  EXPECT_NEAR(qoxTextStyle(16, {.letterSpacing = -0.4}).font().letterSpacing(), -0.4, 1.0 / 64);
}

TEST_F(TextStyleTest, StylesUseTheFamilyTheFallbackAndTheMainColour) {
  const TextStyle style = qoxTextStyle(15);
  EXPECT_EQ(style.family, "Manrope");
  EXPECT_EQ(style.fallback, QStringList{"QoxCurrency"});
  EXPECT_EQ(style.color, QColor::fromRgba(0xFFEDF1E4));
  // The order matters: Qt tries the families from first to last, so the symbols serve where
  // Manrope has no glyph.
  EXPECT_EQ(style.font().families(), (QStringList{"Manrope", "QoxCurrency"}));
  EXPECT_EQ(qoxHeadingStyle(15, {.color = QColor(Qt::red)}).color, QColor(Qt::red));
}

TEST_F(TextStyleTest, ThemeRolesKeepTheirSizesWithoutTheFloor) {
  const QoxTheme& theme = qoxTheme();
  const struct {
    TextRole role;
    double size;
    FontWeight weight;
  } cases[] = {
      {TextRole::bodyLarge, 17, FontWeight::w500},
      {TextRole::bodyMedium, 16, FontWeight::w500},
      {TextRole::bodySmall, 14, FontWeight::w500},
      {TextRole::labelLarge, 16, FontWeight::w600},
      {TextRole::labelMedium, 14, FontWeight::w600},
      {TextRole::labelSmall, 13, FontWeight::w600},
      {TextRole::displayLarge, 57, FontWeight::w700},
      {TextRole::headlineSmall, 24, FontWeight::w700},
      {TextRole::titleMedium, 16, FontWeight::w700},
      {TextRole::titleSmall, 14, FontWeight::w700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    const TextStyle& style = theme.text(c.role);
    EXPECT_DOUBLE_EQ(style.size, c.size);
    EXPECT_EQ(style.weight, c.weight);
    EXPECT_DOUBLE_EQ(style.wght, static_cast<double>(c.weight));
    EXPECT_EQ(style.family, "Manrope");
    EXPECT_EQ(style.color, theme.colorScheme.onSurface);
  }
  // Label small stays at 13 although qoxTextStyle(13) renders 14.
  EXPECT_DOUBLE_EQ(qoxTextStyle(13).size, 14);
  for (const TextStyle& style : theme.textTheme)
    EXPECT_EQ(style.fallback, QStringList{"QoxCurrency"});

  // The buttons' one style.
  EXPECT_DOUBLE_EQ(theme.buttonStyle.text.size, 16);
  EXPECT_EQ(theme.buttonStyle.text.weight, FontWeight::w600);
  EXPECT_EQ(theme.buttonStyle.padding, QMargins(18, 12, 18, 12));
  EXPECT_EQ(theme.buttonStyle.minimumSize, QSize(48, 48));
  EXPECT_FALSE(theme.splash);
}

// The family the text's glyphs were drawn from, run by run.
QStringList familiesOf(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  // The layout has glyph runs only once a line has been laid out. One run gives one entry, so a
  // text drawn from a single face in one run gives a list of one.
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families.append(run.rawFont().familyName());
  return families;
}

TEST_F(TextStyleTest, BundledFacesAreRegisteredAndPickedByWeight) {
  const AppFonts& fonts = registerAppFonts();
  EXPECT_TRUE(fonts.failed.isEmpty()) << fonts.failed.join(", ").toStdString();
  EXPECT_TRUE(fonts.families.contains("Manrope"));
  EXPECT_TRUE(fonts.families.contains("QOX Symbols"));
  // The styles name QoxCurrency; this substitution leads it to the symbols' face.
  EXPECT_EQ(QFont::substitute("QoxCurrency").toLower(), "qox symbols");

  const struct {
    FontWeight weight;
    const char* face;
  } faces[] = {
      {FontWeight::w500, "Medium"}, {FontWeight::w600, "SemiBold"}, {FontWeight::w700, "Bold"}};
  for (const auto& f : faces) {
    // QFontInfo describes the face Qt matched, so a wrong pick shows here even when the request
    // was right.
    const QFontInfo info(qoxTextStyle(16, {.weight = f.weight}).font());
    EXPECT_EQ(info.family(), "Manrope");
    EXPECT_EQ(info.styleName(), f.face);
  }
}

// The files of the system's own copies of the bundled faces that this process has mapped.
QStringList mappedSystemCopies() {
  QStringList mapped;
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return mapped;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    // The path starts at the first slash. A mapping without one gives index -1, and mid then
    // returns the whole line, which the check below drops.
    const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    const QString name = QFileInfo(path).fileName();
    if (line.contains('/') &&
        (name.startsWith(QLatin1String("Manrope-")) || name == QLatin1String("DejaVuSans.ttf"))) {
      mapped.append(path);
    }
  }
  return mapped;
}

TEST_F(TextStyleTest, TheBundledFacesDrawEvenWhereTheSystemHasItsOwnCopies) {
  // Where the system has no copy of its own, nothing is to be found either way.
  registerAppFonts();
  QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  for (const FontWeight weight : {FontWeight::w500, FontWeight::w600, FontWeight::w700}) {
    // Faces are loaded when something is drawn with them, so each weight and both stars are drawn
    // before the mappings are read.
    painter.setFont(qoxTextStyle(16, {.weight = weight}).font());
    painter.drawText(QPointF(4, 24), QString::fromUtf8("Paris ★ ☆"));
  }
  painter.end();
  // The mappings are those of the whole process, so a system face loaded by an earlier test would
  // count too. The test that draws from the system's DejaVu Sans comes after this one.
  EXPECT_EQ(mappedSystemCopies(), QStringList{});
}

TEST_F(TextStyleTest, GlyphsManropeLacksComeFromTheFallbackFamily) {
  const QFont font = qoxTextStyle(16).font();
  EXPECT_EQ(familiesOf("Paris", font), QStringList{"Manrope"});
  for (const QString& symbol :
       {QString::fromUtf8("★"), QString::fromUtf8("☆"), QString::fromUtf8("◎")}) {
    EXPECT_EQ(familiesOf(symbol, font), QStringList{"QOX Symbols"}) << symbol.toStdString();
  }
}

#if !defined(Q_OS_WIN)
TEST_F(TextStyleTest, GlyphsNeitherBundledFaceHasComeFromTheSystemsFaces) {
  // The symbols' face is DejaVu Sans cut down under a name of its own: the system's DejaVu Sans
  // (installed with the build's packages) still draws what it alone has.
  registerAppFonts();
  // The expected name differs from the cut-down face's, so it tells the two apart.
  EXPECT_EQ(familiesOf(QString::fromUtf8("Ա"), qoxTextStyle(16).font()),
            QStringList{"DejaVu Sans"});
}
#endif

TEST_F(TextStyleTest, TheUsersTextScaleGrowsFontsButNotUnscaledGlyphs) {
  // The style is made before the scale changes, so the scale must be applied when a font or height
  // is asked for: 20 x 1.5 = 30 px, and 20 x 1.2 x 1.5 = 36 for the line.
  const TextStyle style = qoxTextStyle(20, {.lineHeight = 24});
  {
    TextScale::Override larger(1.5);
    EXPECT_EQ(QFontInfo(style.font()).pixelSize(), 30);
    EXPECT_EQ(QFontInfo(style.unscaledFont()).pixelSize(), 20);
    EXPECT_DOUBLE_EQ(style.lineHeight(), 36);
  }
  // The override ends with the block, and the same style gives its old size again.
  EXPECT_EQ(QFontInfo(style.font()).pixelSize(), 20);
}

}  // namespace
}  // namespace qox::app
