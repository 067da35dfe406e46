#include "app/views/qox_wordmark.h"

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

TEST_F(WordmarkTest, EachScriptColourAndSizeIsDrawnOncePerProcess) {
  // The cache lasts as long as the process: each run of the case takes colours no run before it
  // has drawn.
  static int runs = 0;
  const int blue = 0x56 + 2 * runs++;
  const std::size_t before = QoxWordmark::cachedImages();
  const QRgb mint = qRgba(0x12, 0x34, blue, 0xFF);
  const QSize pixels(300, 96);
  const QImage latin = QoxWordmark::image(false, mint, pixels);
  EXPECT_EQ(QoxWordmark::cachedImages(), before + 1);
  EXPECT_EQ(QoxWordmark::image(false, mint, pixels).cacheKey(), latin.cacheKey());
  const QImage cyrillic = QoxWordmark::image(true, mint, pixels);
  EXPECT_NE(cyrillic, latin);
  EXPECT_NE(QoxWordmark::image(false, qRgba(0x12, 0x34, blue + 1, 0xFF), pixels), latin);
  EXPECT_EQ(QoxWordmark::image(false, mint, QSize(600, 192)).size(), QSize(600, 192));
  EXPECT_EQ(QoxWordmark::cachedImages(), before + 4);
  EXPECT_EQ(latin.size(), pixels);
  // The letters in the colour; the view box's corners are clear.
  EXPECT_EQ(latin.pixel(0, 0), 0u);
  bool inColour = false;
  for (int x = 0; x < latin.width() && !inColour; ++x) {
    inColour = latin.pixel(x, latin.height() / 2) == mint;
  }
  EXPECT_TRUE(inColour);

  // Drawing again and switching back and forth draws nothing new once each script is drawn at
  // the widget's size.
  auto* mark = new QoxWordmark(60, QColor::fromRgba(mint));
  mount(mark, QSize(360, 80));
  setLanguage("ru");
  setLanguage("en");
  const std::size_t drawn = QoxWordmark::cachedImages();
  setLanguage("ru");
  setLanguage("en");
  mark->resize(340, mark->height());
  mark->repaint();
  EXPECT_EQ(QoxWordmark::cachedImages(), drawn);
}

}  // namespace
}  // namespace qox::app::testing
