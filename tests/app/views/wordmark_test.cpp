#include "app/views/qox_wordmark.h"

#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "app/theme/qox_theme.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using WordmarkTest = ScreenTest;

TEST_F(WordmarkTest, SizeFollowsTheHeight) {
  const QSizeF box = QoxWordmark::boxSize(86);
  EXPECT_NEAR(box.width(), 204.6, 0.05);
  EXPECT_NEAR(box.height(), 65.3, 0.1);
  EXPECT_EQ(QoxWordmark(86, Qt::white).sizeHint(), QSize(205, 66));
}

TEST_F(WordmarkTest, TheScriptFollowsTheLanguage) {
  const QColor text = qoxTheme().colorScheme.onSurface;
  auto* mark = new QoxWordmark(86, text);
  mount(mark, QSize(360, 120));
  EXPECT_FALSE(mark->cyrillic());
  EXPECT_EQ(accessible(mark)->text(QAccessible::Name), "QOX");
  EXPECT_EQ(accessible(mark)->childCount(), 0);
  screenshot(QStringLiteral("wordmark"));

  setLanguage("ru");
  EXPECT_TRUE(mark->cyrillic());
  EXPECT_EQ(accessible(mark)->text(QAccessible::Name), QString::fromUtf8("КОХ"));
  screenshot(QStringLiteral("wordmark"));
}

TEST_F(WordmarkTest, TheDotRestsOnTheBaselineInTheAccentColour) {
  auto* mark = new QoxWordmark(200, qoxTheme().colorScheme.onSurface);
  mount(mark, QSize(476, 152));
  // The image fills the 475.9 x 152 box: one view-box unit is 0.1 px.
  const QRectF image(0, 0, 475.9, 152);
  auto at = [&](double x, double y) {
    return QPoint(static_cast<int>(image.left() + x / 10), static_cast<int>((y + 40) / 10));
  };
  EXPECT_EQ(pixel(at(4449, 1130)), QColor::fromRgba(0xFFC0D5A5));
  // Above the dot there is nothing but the page.
  EXPECT_EQ(pixel(at(4449, 600)), qoxTheme().scaffoldBackground);
  // The first letter's left stroke is drawn in the given colour, in either script.
  EXPECT_EQ(pixel(at(120, 720)), qoxTheme().colorScheme.onSurface);
  setLanguage("ru");
  EXPECT_EQ(pixel(at(120, 720)), qoxTheme().colorScheme.onSurface);
  EXPECT_EQ(pixel(at(4449, 1130)), QColor::fromRgba(0xFFC0D5A5));
}

TEST_F(WordmarkTest, EachScriptAndColourIsParsedOncePerProcess) {
  // The cache lasts as long as the process: each run of the case takes colours no run before it
  // has drawn.
  static int runs = 0;
  const int blue = 0x56 + 2 * runs++;
  const std::size_t before = QoxWordmark::cachedImages();
  const QRgb mint = qRgba(0x12, 0x34, blue, 0xFF);
  const auto latin = QoxWordmark::image(false, mint);
  EXPECT_EQ(QoxWordmark::cachedImages(), before + 1);
  EXPECT_EQ(QoxWordmark::image(false, mint), latin);
  const auto cyrillic = QoxWordmark::image(true, mint);
  EXPECT_NE(cyrillic, latin);
  EXPECT_NE(QoxWordmark::image(false, qRgba(0x12, 0x34, blue + 1, 0xFF)), latin);
  EXPECT_EQ(QoxWordmark::cachedImages(), before + 3);
  EXPECT_TRUE(latin->isValid());
  EXPECT_EQ(latin->viewBoxF(), QRectF(0, -40, 4759, 1520));

  // Drawing again and switching back and forth parses nothing new.
  auto* mark = new QoxWordmark(60, QColor::fromRgba(mint));
  mount(mark, QSize(360, 80));
  setLanguage("ru");
  setLanguage("en");
  mark->repaint();
  EXPECT_EQ(QoxWordmark::cachedImages(), before + 3);
}

}  // namespace
}  // namespace qox::app::testing
