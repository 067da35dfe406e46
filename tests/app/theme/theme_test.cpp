#include "app/theme/qox_theme.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/theme/qox_style.h"
#include "app/views/qox_button.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

TEST(QoxThemeTest, ColourSchemeIsTheDarkOne) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  const struct {
    QColor actual;
    QRgb expected;
  } roles[] = {{c.primary, 0xFFB3C89B},
               {c.onPrimary, 0xFF192017},
               {c.secondary, 0xFFC0D5A5},
               {c.onSecondary, 0xFF192017},
               {c.error, 0xFFE3BCA6},
               {c.onError, 0xFF171D19},
               {c.surface, 0xFF171D19},
               {c.onSurface, 0xFFEDF1E4},
               {c.surfaceContainerHighest, 0xFF222B24},
               {c.outline, 0xFF354133},
               {qoxTheme().scaffoldBackground, 0xFF171D19},
               {qoxTheme().canvas, 0xFF171D19},
               {qoxTheme().focus, 0xFFB3C89B}};
  for (const auto& r : roles) EXPECT_EQ(r.actual, argb(r.expected));
  EXPECT_EQ(qoxTheme().fontFamily, "Manrope");
  EXPECT_EQ(qoxTheme().fontFamilyFallback, QStringList{"QoxCurrency"});
}

// The theme probed where a user sees it: a page with a text field and filled buttons.
using ThemePageTest = ScreenTest;

TEST_F(ThemePageTest, PaintedPageShowsTheThemesColours) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* field = new QLineEdit;
  field->setMinimumHeight(48);
  auto* primary = new QoxButton(ButtonKind::filled, QStringLiteral("Connect"));
  auto* destructive = new QoxButton(ButtonKind::filled, QStringLiteral("Delete"));
  destructive->setDestructive(true);
  auto* disabled = new QoxButton(ButtonKind::filled, QStringLiteral("Later"));
  disabled->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(primary),
                     static_cast<QWidget*>(destructive), static_cast<QWidget*>(disabled)}) {
    layout->addWidget(w);
  }
  layout->addStretch();
  mount(page, QSize(360, 400));

  EXPECT_EQ(pixel(QPoint(4, 4)), argb(0xFF171D19));
  auto inside = [&](QWidget* w) { return w->mapTo(&host(), QPoint(8, w->height() / 2)); };
  EXPECT_EQ(pixel(inside(field)), argb(0xFF222B24));
  EXPECT_EQ(pixel(inside(primary)), argb(0xFFB3C89B));
  EXPECT_EQ(pixel(inside(destructive)), argb(0xFFE3BCA6));
  // A disabled button is a faint shade of the main text colour over the page.
  const QColor faint = pixel(inside(disabled));
  EXPECT_NE(faint, argb(0xFFB3C89B));
  EXPECT_GT(faint.lightness(), QColor(argb(0xFF171D19)).lightness());
  EXPECT_EQ(primary->labelColor(), argb(0xFF192017));
  EXPECT_EQ(destructive->labelColor(), argb(0xFF171D19));
  EXPECT_GE(primary->height(), 48);
  screenshot(QStringLiteral("theme-page"));
}

// A page longer than its window scrolls with the app's thin bar: no arrow buttons, a handle in
// the text colour over a track that lets the page show through, at the right edge.
TEST_F(ThemePageTest, AScrollingPageShowsTheThinBarWithoutArrows) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  auto* column = new QWidget;
  column->setMinimumHeight(2000);
  area->setWidget(column);
  area->setWidgetResizable(true);
  mount(area, QSize(360, 400));
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), QoxStyle::kBarExtent);
  EXPECT_EQ(area->viewport()->width(), 360 - QoxStyle::kBarExtent);

  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.pageStep = bar->pageStep();
  option.sliderPosition = bar->sliderPosition();
  option.rect = bar->rect();
  QStyle* style = bar->style();
  for (const QStyle::SubControl arrow :
       {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
  }
  // The handle stands at the top, as long as the page is against the whole column.
  const QRect handle =
      style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  EXPECT_EQ(handle.top(), 0);
  EXPECT_NEAR(handle.height(), 400.0 * 400 / 2000, 2);
  screenshot(QStringLiteral("theme-scroll-bar"));

  const QPoint barAt = bar->mapTo(&host(), QPoint(0, 0));
  // The handle's middle is a light shade; the rest of the bar, at its ends, the page.
  const QColor stroke = pixel(barAt + QPoint(QoxStyle::kBarExtent / 2, handle.center().y()));
  EXPECT_GT(stroke.lightness(), qoxTheme().scaffoldBackground.lightness() + 20);
  EXPECT_EQ(pixel(barAt + QPoint(QoxStyle::kBarExtent / 2, 390)), qoxTheme().scaffoldBackground);
  EXPECT_EQ(pixel(barAt + QPoint(0, handle.center().y())), qoxTheme().scaffoldBackground);

  // A press on the track moves the page there.
  click(bar, QPoint(QoxStyle::kBarExtent / 2, 380));
  EXPECT_GT(bar->value(), bar->maximum() / 2);
}

}  // namespace
}  // namespace qox::app::testing
