/*
 * Checks the window's title bar theme choice and its life from creation to close. The theme test
 * feeds values straight to the mapping function, while the others drive a real BaseWindow. A
 * window is made once with createScaled(), may be given a child, and is then shown; after close()
 * another show has no effect.
 */
#include "runner/base_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include <optional>
#include <vector>

#include "runner/title_bar_theme.h"

namespace qox::runner {
namespace {

TEST(TitleBarThemeTest, DarkExactlyWhenAppsUseLightThemeIsZero) {
  struct Case {
    std::optional<std::uint32_t> value;
    TitleBarTheme theme;
  };
  // No stored value leaves the title bar alone, which differs from a stored 0. The value 2 shows
  // that numbers other than 0 count as light.
  const std::vector<Case> cases = {
      {std::nullopt, TitleBarTheme::Unchanged},
      {0u, TitleBarTheme::Dark},
      {1u, TitleBarTheme::Light},
      {2u, TitleBarTheme::Light},
  };
  for (const auto& c : cases) EXPECT_EQ(titleBarThemeFor(c.value), c.theme);
  // This system has no app theme to follow.
  EXPECT_EQ(readAppsUseLightTheme(), std::nullopt);
}

TEST(BaseWindowTest, IsMadeHiddenWithItsTitleFixedSizeAndPositionAndCannotBeResizedOrMaximised) {
  BaseWindow window;
  ASSERT_TRUE(window.createScaled("QOX", QPoint(10, 10), QSize(390, 720)));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "QOX");
  EXPECT_EQ(window.size(), QSize(390, 720));
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(window.minimumSize(), QSize(390, 720));
  EXPECT_EQ(window.maximumSize(), QSize(390, 720));
  EXPECT_EQ(window.pos(), QPoint(10, 10));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // Made once.
  EXPECT_FALSE(window.createScaled("QOX", QPoint(10, 10), QSize(390, 720)));

  // The result tells whether the window was visible before the call, so the first call gives false
  // and the second true.
  EXPECT_FALSE(window.showNormalWindow());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.showNormalWindow());
}

TEST(BaseWindowTest, TheEmbeddedChildFillsTheWindow) {
  BaseWindow window;
  ASSERT_TRUE(window.createScaled("QOX", QPoint(0, 0), QSize(390, 720)));
  auto* child = new QLabel("app");
  window.embedChild(child);
  window.showNormalWindow();
  // Lets pending layout and resize events run before the geometry is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.childContent(), child);
  EXPECT_EQ(child->parentWidget(), &window);
  EXPECT_EQ(child->geometry(), window.rect());
}

TEST(BaseWindowTest, AClosedWindowIsGoneForGood) {
  BaseWindow window;
  ASSERT_TRUE(window.createScaled("QOX", QPoint(0, 0), QSize(100, 100)));
  window.showNormalWindow();
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(window.isGone());
  EXPECT_FALSE(window.isVisible());
  window.showNormalWindow();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace qox::runner
