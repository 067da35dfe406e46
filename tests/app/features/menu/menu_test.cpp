/*
 * Checks the menu and the pages it leads to through object names, accessibility nodes and clicks
 * on real widgets. A widget is either mounted directly at a fixed size or shown through the
 * overlays above a mounted page. Tests steer it through objects shared with the fixture (the
 * account, the link opener, the support link, the license registry). Inputs that decide how a
 * widget is built are set before it is constructed. settle() runs between an action and the checks
 * that depend on its result.
 */
#include <QAccessible>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/asset_licenses.h"
#include "app/config/engine_license.h"
#include "app/config/license_registry.h"
#include "app/config/support_links.h"
#include "app/features/menu/ios_access_menu.h"
#include "app/features/menu/ios_help_sheet.h"
#include "app/features/menu/ios_telegram_row.h"
#include "app/features/menu/licenses_page.h"
#include "app/features/menu/menu_sheet.h"
#include "app/features/menu/ru_direct_row.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/router.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/live_region.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"

namespace qox::app::testing {
namespace {

// Keeps the order of the rows, so comparing the result checks their sequence as well as their
// presence. A row without an object name shows up as an empty string and fails the comparison.
QStringList keysOf(const std::vector<QWidget*>& rows) {
  QStringList keys;
  for (QWidget* row : rows) keys.append(row->objectName());
  return keys;
}

TEST_F(MenuTest, RowsFollowTheBuildAndTheAccount) {
  struct Case {
    const char* name;
    bool signIn;
    std::optional<std::string> error;
    QStringList rows;
  };
  // These five rows close the list in three of the cases; with sign-in on and an error, the check
  // row still follows them.
  const QStringList common = {"menu-section", "ios-ru-direct-row", "menu-gap", "menu-help",
                              "menu-channel"};
  // An error adds a row only with sign-in on: 1 + 5 + 1 = 7 rows, the check row last. With sign-in
  // off the list is 2 + 5 = 7 rows with or without the error.
  const std::vector<Case> cases = {
      {"sign-in on", true, std::nullopt, QStringList{"menu-account"} + common},
      {"sign-in on with an error", true, "offline",
       QStringList{"menu-account"} + common + QStringList{"menu-check-access"}},
      {"sign-in off", false, std::nullopt,
       QStringList{"ios-access-key-card", "menu-change-key"} + common},
      {"sign-in off ignores the account's error", false, "offline",
       QStringList{"ios-access-key-card", "menu-change-key"} + common},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag and the error are in place before the menu is constructed, so this checks the rows
    // as first built. The next test covers a menu that changes while it is shown.
    signIn = c.signIn;
    account->setError(c.error);
    rebuild(core::UserPrefs::defaults());
    auto* menu = new IosAccessMenu(ref(), [] {}, [] {});
    mount(menu, QSize(390, 600));
    EXPECT_EQ(keysOf(menu->rows()), c.rows);
    EXPECT_EQ(menu->frame()->panel()->titleLabel()->text(), "Menu");
    // Removed within the pass, so that the next rebuild() does not run under a menu made from the
    // earlier state.
    delete menu;
  }
}

// One menu lives through the whole test, so the row has to be added and taken away in place when
// the account's error changes.
TEST_F(MenuTest, CheckAccessComesAndGoesWithTheErrorAndChecksAgain) {
  auto* menu = new IosAccessMenu(ref(), [] {}, [] {});
  mount(menu, QSize(390, 600));
  EXPECT_FALSE(keysOf(menu->rows()).contains("menu-check-access"));
  account->setError("offline");
  settle();
  ASSERT_EQ(keysOf(menu->rows()).back(), "menu-check-access");
  click(menu->rows().back());
  settle();
  // One tap asks for one refresh. The row's removal is tied to the error, which the test clears
  // itself on the next line.
  EXPECT_EQ(account->refreshes, 1);
  account->setError(std::nullopt);
  settle();
  EXPECT_FALSE(keysOf(menu->rows()).contains("menu-check-access"));
}

// The row and the switch inside it both take taps. If one tap reached both, the flag would turn
// over twice and look untouched, so it is compared with its starting value after each single
// action.
TEST_F(MenuTest, TheDirectSitesRowTurnsTheFlagOverOncePerTap) {
  auto* menu = new IosAccessMenu(ref(), [] {}, [] {});
  mount(menu, QSize(390, 600));
  auto* row = menu->findChild<RuDirectRow*>("ios-ru-direct-row");
  ASSERT_NE(row, nullptr);
  // Asks the provider again on each call, so it reads the current preferences and not a copy from
  // the start.
  const auto flag = [this] { return userPrefsProvider(ref()).prefs().ruDirect(); };
  const bool start = flag();
  EXPECT_GE(row->height(), 44);
  QAccessibleInterface* node = accessible(row);
  EXPECT_EQ(node->role(), QAccessible::CheckBox);
  EXPECT_EQ(node->text(QAccessible::Name), "RU sites direct");
  EXPECT_EQ(node->state().checked, start);
  // The switch is not exposed as a second control: a screen reader meets one checkbox with a name
  // and a state.
  EXPECT_EQ(node->childCount(), 0);

  // On the label, then on the switch: each tap once.
  click(row, QPoint(20, row->height() / 2));
  settle();
  EXPECT_EQ(flag(), !start);
  EXPECT_EQ(accessible(row)->state().checked, !start);
  click(row, row->switchRect().center());
  settle();
  EXPECT_EQ(flag(), start);
  // The keyboard and a screen reader's press too.
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Space);
  settle();
  EXPECT_EQ(flag(), !start);
  accessible(row)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_EQ(flag(), start);
  // The saved preferences carry it.
  ASSERT_TRUE(prefsStore->text.has_value());
  // Four toggles (label, switch, Space, press action) lead back to the starting value, so that is
  // what the stored text must parse to.
  EXPECT_EQ(core::UserPrefs::fromJson(prefsStore->text).ruDirect(), start);
}

TEST_F(MenuTest, ALinkThatDoesNotOpenOffersTheBrowserUntilOneOpens) {
  auto* row = new IosTelegramRow(ref(), QStringLiteral("QOX channel"),
                                 QUrl(QStringLiteral("https://t.example.org/qox")),
                                 QoxIcon::megaphone);
  mount(row, QSize(390, 200));
  EXPECT_FALSE(row->failureLine()->isVisible());
  // From here the opener reports failure, which has to bring up the error line and the browser
  // row.
  opener->opens = false;
  click(row->action());
  settle();
  EXPECT_TRUE(row->failed());
  EXPECT_TRUE(row->failureLine()->isVisible());
  EXPECT_EQ(row->failureLine()->message(), "Could not open Telegram");
  // The failure is also spoken, for someone who cannot see the line appear.
  EXPECT_TRUE(announcer.texts().contains("Could not open Telegram"));
  ASSERT_NE(row->browserRow(), nullptr);
  EXPECT_TRUE(row->browserRow()->isVisible());
  EXPECT_EQ(row->browserRow()->button()->fields().label, "Open in browser");
  EXPECT_FALSE(row->browserRow()->button()->fields().external);
  screenshot(QStringLiteral("menu-telegram-failed"));

  opener->opens = true;
  click(row->browserRow());
  settle();
  EXPECT_FALSE(row->failed());
  EXPECT_FALSE(row->failureLine()->isVisible());
  EXPECT_FALSE(row->browserRow()->isVisible());
  // The refused first try is counted as well: one tap on the link and one on the browser row make
  // 2.
  EXPECT_EQ(opener->opened.size(), 2u);

  // A link that is no https page counts as not opened.
  auto* local = new IosTelegramRow(ref(), QStringLiteral("x"), QUrl(QStringLiteral("file:///x")),
                                   QoxIcon::megaphone);
  mount(local, QSize(390, 300));
  click(local->action());
  settle();
  EXPECT_TRUE(local->failed());
  // Still 2: the file link was turned down before it reached the opener.
  EXPECT_EQ(opener->opened.size(), 2u);
}

TEST_F(MenuTest, TheHelpSheetListsSupportReportAndLicenses) {
  mountPage();
  // Created outside the builder so that the test keeps a pointer to it; the builder below just
  // hands it over.
  auto* help = new IosHelpSheet(ref(), [] {});
  auto shown = launch(overlays().show([help](const OverlayHost::Handle&) { return help; },
                                      asSheet()));
  settle();
  SheetPanel* panel = help->findChild<SheetPanel*>("ios-help-sheet");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->titleLabel()->text(), "Help");
  EXPECT_TRUE(panel->compact());
  EXPECT_LE(help->width(), 632);
  // The built-in support link parses: the support row is a Telegram row.
  EXPECT_NE(help->findChild<IosTelegramRow*>("help-support"), nullptr);
  auto* report = help->findChild<IosSheetAction*>("help-report");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->button()->fields().label, "Report a problem");
  EXPECT_FALSE(report->button()->fields().external);
  screenshot(QStringLiteral("menu-help-sheet-alone"));
  overlays().closeTopmost();
  settle();
  // Closing the sheet is what ends the show() call started by launch().
  EXPECT_TRUE(shown->done);
}

TEST_F(MenuTest, WithoutASupportLinkTheSupportRowIsGreyed) {
  supportUrl = std::optional<QUrl>();
  auto* help = new IosHelpSheet(ref(), [] {});
  mount(help, QSize(390, 400));
  // Without a name this looks for a Telegram row anywhere in the sheet; the same object name now
  // belongs to a plain action.
  EXPECT_EQ(help->findChild<IosTelegramRow*>(), nullptr);
  auto* support = help->findChild<IosSheetAction*>("help-support");
  ASSERT_NE(support, nullptr);
  EXPECT_FALSE(support->button()->isEnabled());
  EXPECT_TRUE(support->button()->fields().external);
  click(support);
  settle();
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(MenuTest, TheLicensesPageListsTheRegistryAndQt) {
  auto registry = std::make_shared<LicenseRegistry>();
  registerEngineLicense(*registry);
  registerAssetLicenses(*registry);
  licenses = registry;
  mountPage();
  auto* page = new LicensesPage(ref());
  auto shown = launch(overlays().show([page](const OverlayHost::Handle&) { return page; },
                                      asSheet()));
  settle();
  // The sing-box entry, the five asset sets, the four libraries, then the toolkit.
  ASSERT_EQ(page->entries().size(), 11u);
  EXPECT_EQ(page->entries().front().packages, QStringList{"sing-box"});
  // Positions follow the sum 1 + 5 + 4 + 1 = 11: sing-box at 0, asset sets at 1 to 5, libraries at
  // 6 to 9, Qt at 10. Indexes 6 and 9 are thus the first and last library.
  EXPECT_EQ(page->entries()[6].packages, QStringList{"QCoro"});
  EXPECT_EQ(page->entries()[9].packages, QStringList{"zlib"});
  EXPECT_EQ(page->entries().back().packages, QStringList{"Qt"});
  EXPECT_TRUE(page->entries().back().text.contains("GNU LESSER GENERAL PUBLIC LICENSE"));
  auto* legal = page->findChild<StyledLabel*>("licenses-legal");
  ASSERT_NE(legal, nullptr);
  EXPECT_TRUE(legal->text().startsWith("QOX includes a modified sing-box engine"));
  // From the smallest window to a wide one, every text whole; the list is longer than a window.
  for (const char* language : {"ru", "en"}) {
    setLanguage(QString::fromLatin1(language));
    expectWholeAtEverySize(QStringLiteral("menu-licenses"), true);
  }
  // A row opens its text over the page.
  const auto rows = page->findChildren<IosSheetAction*>("license-entry");
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(page->entries().size()));
  // The list is taller than the sheet: the last row is scrolled to first.
  auto* body = page->findChild<QScrollArea*>();
  ASSERT_NE(body, nullptr);
  body->ensureWidgetVisible(rows.back());
  settle();
  click(rows.back());
  settle();
  // The licenses page stays open underneath, so the two overlays are the page and the license
  // text.
  EXPECT_EQ(overlays().count(), 2u);
  EXPECT_NE(inTop(QStringLiteral("license-text")), nullptr);
  expectWholeAtEverySize(QStringLiteral("menu-license-text"), true);
}

}  // namespace
}  // namespace qox::app::testing
