#include "app/theme/qox_theme.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qox::app::testing
