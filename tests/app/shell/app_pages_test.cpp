/*
 * Runs the QoxApp shell over a dependency container and checks what its pages show. makeShell
 * takes the router, preferences and other collaborators from the container and hands QoxApp the
 * page factory appPages; the shell's presenter then puts up the page for the router's location.
 * The tests find widgets on that page, click them, and read the effect back from the widgets, the
 * container or the overlay host. Container overrides have to be in place before makeShell asks for
 * the container.
 */
#include "app/shell/app_pages.h"
#include "app/container/container_entries.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/link_stream.h"
#include "app/routing/routing_entries.h"
#include "app/startup/startup_entries.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"

#include <QTest>

#include <gtest/gtest.h>

#include "app/features/account/ios_account_screen.h"
#include "app/features/home/home_screen.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/route_table.h"
#include "app/routing/router.h"
#include "app/shell/qox_app.h"
#include "app/startup/startup_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/views/language_pair.h"
#include "app/views/qox_wordmark.h"
#include "app/views/sheet_frame.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

// The running app's shell over a container: its pages, theme and language.
class AppPagesTest : public ScreenTest {
 protected:
  QoxApp* makeShell(QSize size) {
    AppContainer& c = ref();
    LinkStream& links = deepLinkStreamProvider(c);
    // Account calls go to the recording account, and the system language list is fixed at en-US so
    // that the starting language does not depend on the machine.
    auto* shell = new QoxApp(
        routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
        iosAccountEnabledProvider(c), account, entryProvider(c),
        [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
        pendingImportLinkProvider(c), lookupAppLocalizations,
        [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
    mount(shell, size);
    return shell;
  }
  // Searches below the shown page at any depth and gives the first View, or null when there is
  // none, so tests assert the result before use. The shell must already show a page.
  template <typename View>
  View* onPage(QoxApp& shell) {
    return shell.presenter().currentPage()->findChild<View*>();
  }

  RecordingAccount account{scheduler};
};

TEST_F(AppPagesTest, EveryRouteShowsTheSharedHeaderInTheAppsLanguage) {
  QoxApp* shell = makeShell(QSize(360, 720));
  // Signed out in account mode: the sign-in route.
  EXPECT_EQ(routerProvider(ref()).location(), "/ios/login");
  auto* pair = onPage<LanguagePair>(*shell);
  auto* mark = onPage<QoxWordmark>(*shell);
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(pair->row()->codeText(), "EN");
  EXPECT_EQ(mark->productName(), "QOX");
  EXPECT_EQ(pixel(QPoint(200, 700)), qoxTheme().scaffoldBackground);
  for (const int width : {360, 632}) {
    resizeHost(QSize(width, 720));
    screenshot(QStringLiteral("shell-placeholder"));
  }

  // The pair switches the whole shell's language.
  click(pair->row());
  click(pair->chip());
  EXPECT_EQ(shell->language(), "ru");
  // pair and mark are the pointers found before the switch, so the page is translated in place and
  // not built anew.
  EXPECT_EQ(pair->row()->codeText(), "RU");
  EXPECT_EQ(mark->productName(), QString::fromUtf8("КОХ"));
  EXPECT_EQ(userPrefsProvider(ref()).prefs().language(), QStringLiteral("ru"));
  for (const int width : {360, 632}) {
    resizeHost(QSize(width, 720));
    screenshot(QStringLiteral("shell-placeholder"));
  }
}

TEST_F(AppPagesTest, TheAccountRouteShowsTheAccountSheet) {
  QoxApp* shell = makeShell(QSize(632, 720));
  // The page is put together by hand, with a key of its own, and given straight to the factory:
  // the signed-out router would show /ios/login instead.
  const RouterPage page{.key = 1000, .route = findRoute("/ios/account"), .enter = std::nullopt};
  ASSERT_NE(page.route, nullptr);
  std::unique_ptr<QWidget> made(appPages(ref())(page, shell->presenter()));
  // The factory's widget is itself the account screen here, while the home screen has to be
  // searched for inside its page.
  auto* sheet = dynamic_cast<IosAccountScreen*>(made.get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->objectName(), "page-iosAccount");
  EXPECT_EQ(sheet->frame()->panel()->objectName(), IosAccountScreen::kPanelKey);
  EXPECT_LE(sheet->sizeHint().width(), 632);
}

TEST_F(AppPagesTest, TheHomePageOpensTheMenuFromItsMenuButton) {
  auto signedIn = std::make_shared<FakeAccount>();
  // Set before makeShell, so that the container is signed in when the router first picks a page;
  // otherwise it would start at /ios/login.
  moreOverrides = [signedIn](Overrides& overrides) { overrides.accountState = signedIn; };
  QoxApp* shell = makeShell(QSize(390, 720));
  ASSERT_EQ(routerProvider(ref()).location(), "/");
  // The home page is the entry's drop layer around the home screen.
  ASSERT_NE(shell->presenter().currentPage()->findChild<HomeScreen*>(), nullptr);
  // The home screen takes presses once start-up is done.
  startupProvider(ref()).state().set(StartupState(StartupPhase::ready));
  settle();
  auto* button = shell->presenter().currentPage()->findChild<QWidget*>("home-menu-button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(accessible(button)->text(QAccessible::Name), "Open menu");
  click(button);
  settle();
  ASSERT_EQ(shell->overlays().count(), 1u);
  EXPECT_NE(shell->overlays().topView()->findChild<QWidget*>("menu-sheet"), nullptr);
  screenshot(QStringLiteral("shell-home-menu"));
  shell->overlays().closeTopmost();
  settle();
  EXPECT_EQ(shell->overlays().count(), 0u);
}

}  // namespace
}  // namespace qox::app::testing
