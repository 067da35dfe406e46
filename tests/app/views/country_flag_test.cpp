#include <QHBoxLayout>
#include <QImage>

#include <gtest/gtest.h>

#include "app/views/country_flag.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using CountryFlagTest = ScreenTest;

TEST_F(CountryFlagTest, TwoLetterCodesWithAFlagShowItAndEveryOtherCodeTheMark) {
  const struct {
    const char* code;
    bool flag;
  } cases[] = {
      {"DE", true},   {"de", true},  {" de\t", true}, {"br", true},  {"D", false},
      {"DEU", false}, {"XX", false}, {"", false},     {"1a", false}, {"./", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const CountryFlagBox box(QString::fromLatin1(c.code));
    EXPECT_EQ(box.showsFlag(), c.flag);
    EXPECT_EQ(CountryFlagBox::flagPixmap(box.code(), CountryFlagBox::kSize, 1).isNull(), !c.flag);
  }
}

TEST_F(CountryFlagTest, TheFlagCoversTheBoxAndIsMadeOncePerCodeAndRatio) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* germany = new CountryFlagBox(QStringLiteral("DE"));
  layout->addWidget(germany);
  for (const char* code : {"fr", "UA", "X", "XX"}) layout->addWidget(new CountryFlagBox(code));
  layout->addStretch();
  mount(row, QSize(200, 34));
  EXPECT_EQ(germany->size(), QSize(27, 18));

  // The 4:3 flag scaled to the box's width, its top and bottom cut: the black and the gold
  // bands reach the box's middle column near its top and bottom edges.
  const QPoint top = germany->mapTo(&host(), QPoint(13, 3));
  const QPoint bottom = germany->mapTo(&host(), QPoint(13, 15));
  EXPECT_LT(pixel(top).lightness(), 40);
  EXPECT_EQ(pixel(bottom).red(), 0xFF);
  EXPECT_GT(pixel(bottom).green(), 0xB0);
  // Filled to the sides: the red band at the left and right ends.
  const QColor left = pixel(germany->mapTo(&host(), QPoint(2, 9)));
  const QColor right = pixel(germany->mapTo(&host(), QPoint(24, 9)));
  EXPECT_GT(left.red(), 0xC0);
  EXPECT_GT(right.red(), 0xC0);

  const QPixmap once = CountryFlagBox::flagPixmap("de", CountryFlagBox::kSize, 2);
  const QPixmap again = CountryFlagBox::flagPixmap(" DE", CountryFlagBox::kSize, 2);
  EXPECT_EQ(once.cacheKey(), again.cacheKey());
  EXPECT_EQ(once.size(), QSize(54, 36));
  EXPECT_NE(CountryFlagBox::flagPixmap("DE", CountryFlagBox::kSize, 1).cacheKey(), once.cacheKey());
  screenshot(QStringLiteral("country-flags"));
}

}  // namespace
}  // namespace qox::app::testing
