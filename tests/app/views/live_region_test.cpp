/*
 * Checks when a LiveRegion hands its message to the announcer: once for a new text that is not
 * empty, and only while the region is shown. The announcer keeps its whole history, so the
 * expected lists grow through a test.
 */
#include "app/views/live_region.h"

#include <gtest/gtest.h>

#include "app/theme/qox_theme.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using LiveRegionTest = ScreenTest;

TEST_F(LiveRegionTest, AnnouncesEachNewMessageWhileShown) {
  auto* region = new LiveRegion(qoxTextStyle(14, {.color = qoxTheme().colorScheme.error}));
  region->setObjectName(QStringLiteral("error-line"));
  mount(region, QSize(360, 80));
  EXPECT_TRUE(announcer.announced.empty());

  // Setting the same text twice must be announced once.
  region->setMessage(QStringLiteral("Could not open Telegram"));
  region->setMessage(QStringLiteral("Could not open Telegram"));
  EXPECT_EQ(announcer.texts(), QStringList{"Could not open Telegram"});
  EXPECT_EQ(announcer.announced.front().source, "error-line");
  EXPECT_EQ(accessible(region)->text(QAccessible::Name), "Could not open Telegram");
  EXPECT_EQ(region->text(), "Could not open Telegram");

  // Clearing the message adds no announcement, so the count stays at 1.
  region->setMessage(QString());
  EXPECT_EQ(announcer.announced.size(), 1u);
  region->setMessage(QStringLiteral("Copied"));
  EXPECT_EQ(announcer.texts(), (QStringList{"Could not open Telegram", "Copied"}));
}

TEST_F(LiveRegionTest, AHiddenRegionSpeaksWhenItIsShown) {
  auto* page = new QWidget;
  auto* region = new LiveRegion(qoxTextStyle(14), page);
  region->hide();
  mount(page, QSize(360, 80));
  // While hidden, the region already carries the text as its accessible name, but the announcement
  // waits for show().
  region->setMessage(QStringLiteral("Wrong code"));
  EXPECT_TRUE(announcer.announced.empty());
  EXPECT_EQ(accessible(region)->text(QAccessible::Name), "Wrong code");
  region->show();
  EXPECT_EQ(announcer.texts(), QStringList{"Wrong code"});
}

}  // namespace
}  // namespace qox::app::testing
