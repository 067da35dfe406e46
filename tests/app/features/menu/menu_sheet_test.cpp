/*
 * Walks through the menu sheet as a user would: opening it, going to help, account or key change,
 * and closing it at awkward moments. Each test mounts a page, opens the menu as a coroutine over
 * it and taps named widgets in the topmost overlay. The overlay count, the route, the recorded
 * forget calls and the change counter then show the outcome. A scripted forget can fail a set
 * number of times or wait on a gate, which lets the tests reach retries and a menu that closes
 * during a removal.
 */
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/features/menu/ios_access_menu.h"
#include "app/features/menu/ios_help_sheet.h"
#include "app/features/menu/ios_telegram_row.h"
#include "app/features/menu/menu_sheet.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/views/ios_action_dialog.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/qox_button.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"
#include "core/manifest/manifest_urls.h"
#include "core/runtime/one_shot.h"
#include "core/subscription/active_subscription.h"
#include "core/subscription/subscription_record.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"

namespace qox::app::testing {
namespace {

// The using lines make protected fixture members public, because the free function screenshots()
// below calls them from outside the class.
class MenuSheetTest : public MenuTest {
 public:
  using MenuTest::expectWholeAtEverySize;
  using MenuTest::overlays;
  using MenuTest::resizeHost;
  using MenuTest::screenshot;
  using MenuTest::setLanguage;
  using MenuTest::settle;
  // Opens the menu over the page; `opened->done` once it has closed.
  void open() {
    auto done = std::make_shared<Awaited<bool>>();
    // The coroutine lambda captures nothing and takes everything as parameters. Parameters are
    // kept in the coroutine frame, while captures would die with this temporary lambda at the end
    // of the statement. The container and page are passed by reference, so both must outlive the
    // open menu.
    [](AppContainer& r, QWidget& p, int* c, std::shared_ptr<Awaited<bool>> out) -> QCoro::Task<> {
      auto showing = showMenuSheet(r, p, [c] { ++*c; });
      co_await showing;
      out->done = true;
    }(ref(), *page, &changes, done);
    opened = done;
    settle();
  }
  QWidget* menu() { return overlays().count() ? overlays().topView() : nullptr; }
  // Null when the topmost overlay is something other than an action dialog, so it also tells
  // whether a dialog is showing.
  IosActionDialog* dialog() { return qobject_cast<IosActionDialog*>(overlays().topView()); }
  // Searches the topmost overlay only, so a menu row covered by a dialog is not found. A failed
  // ASSERT leaves this helper but not the calling test, which goes on.
  void tap(const char* name) {
    QWidget* top = overlays().topView();
    ASSERT_NE(top, nullptr);
    QWidget* target = top->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(target, nullptr) << name;
    click(target);
    settle();
  }
  // forget fails `failures` times, then works; while `held` is set it waits for the gate.
  void scriptForget(int failures) {
    // Shared, so the count carries over from one forget call to the next. With 2, the first two
    // calls throw and the third works; after that the count is negative and later calls work too.
    auto left = std::make_shared<int>(failures);
    // This coroutine reads its captures from the function object, not from its own frame, so
    // onForget must not be replaced while a forget is still waiting.
    service->onForget = [this, left]() -> QCoro::Task<> {
      if (held) co_await held->wait();
      if ((*left)-- > 0) throw std::runtime_error("keychain locked");
    };
  }
  // Counts attempts, failed and pending ones included, since the call is recorded before the
  // removal ends.
  int forgets() const {
    return static_cast<int>(std::count(service->calls.begin(), service->calls.end(), "forget"));
  }

  QWidget* page = nullptr;
  std::shared_ptr<Awaited<bool>> opened;
  // Raised by the callback given to showMenuSheet, which is expected to run once per successful
  // removal.
  int changes = 0;
  std::shared_ptr<core::OneShot<core::Done>> held;
};

TEST_F(MenuSheetTest, ReportFromTheHelpSheetClosesBothThenOpensTheReportScreen) {
  page = mountPage();
  open();
  ASSERT_NE(menu(), nullptr);
  tap("menu-help");
  ASSERT_EQ(overlays().count(), 2u);
  EXPECT_NE(overlays().topView()->findChild<QWidget*>("ios-help-sheet"), nullptr);
  tap("help-report");
  // One tap has to close two overlays, the help sheet and the menu below it, and the menu's
  // awaited call has to finish as well.
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_TRUE(opened->done);
  EXPECT_EQ(routerProvider(ref()).location(), "/report");
}

TEST_F(MenuSheetTest, ClosingTheHelpSheetLeavesTheMenuOpen) {
  page = mountPage();
  open();
  tap("menu-help");
  overlays().closeTopmost();
  settle();
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_NE(routerProvider(ref()).location(), "/report");
}

TEST_F(MenuSheetTest, AccountClosesTheMenuAndOpensTheAccountScreen) {
  page = mountPage();
  open();
  tap("menu-account");
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_TRUE(opened->done);
  EXPECT_EQ(routerProvider(ref()).location(), "/ios/account");
}

TEST_F(MenuSheetTest, TheMenuClosesWithItsPage) {
  page = mountPage();
  open();
  // No overlay is closed by hand here: the route change alone must take the menu down and let its
  // awaited call finish.
  routerProvider(ref()).go("/report");
  settle();
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_TRUE(opened->done);
}

class ChangeKeyTest : public MenuSheetTest {
 protected:
  // Setting this after the base constructor has run still works, because the overrides lambda
  // reads signIn later, when the container is made.
  ChangeKeyTest() { signIn = false; }
};

TEST_F(ChangeKeyTest, ADismissedConfirmationChangesNothing) {
  page = mountPage();
  open();
  tap("menu-change-key");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->fields().title, "Change key");
  EXPECT_EQ(dialog()->fields().primaryLabel, "Change key");
  EXPECT_EQ(dialog()->fields().secondaryLabel, "Close");
  EXPECT_FALSE(dialog()->fields().body);
  EXPECT_FALSE(dialog()->fields().destructive);
  screenshot(QStringLiteral("menu-change-key-confirm"));
  // A tap outside the dialog.
  click(&host(), QPoint(4, 4));
  settle();
  // Only the confirmation is gone; the menu is the one overlay left, and forget was not called.
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(forgets(), 0);
  // "Close" too.
  tap("menu-change-key");
  tap(IosActionDialog::kSecondaryKey);
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(forgets(), 0);
  EXPECT_EQ(changes, 0);
}

TEST_F(ChangeKeyTest, FailedRemovalsAskAgainUntilOneWorks) {
  // The confirmation and the first retry fail and the second retry works: three forget calls, but
  // a single change reported.
  scriptForget(2);
  page = mountPage();
  open();
  tap("menu-change-key");
  tap(IosActionDialog::kPrimaryKey);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->fields().title, QString::fromUtf8("Couldn’t remove the key from secure storage"));
  EXPECT_EQ(dialog()->fields().primaryLabel, "Try again");
  EXPECT_EQ(dialog()->fields().secondaryLabel, "Close");
  EXPECT_EQ(overlays().count(), 2u);  // over the menu
  screenshot(QStringLiteral("menu-change-key-failed"));
  tap(IosActionDialog::kPrimaryKey);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(forgets(), 2);
  EXPECT_EQ(changes, 0);
  tap(IosActionDialog::kPrimaryKey);
  EXPECT_EQ(forgets(), 3);
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_TRUE(opened->done);
  EXPECT_EQ(changes, 1);
}

TEST_F(ChangeKeyTest, ClosingTheFailureLeavesTheMenuOpen) {
  // More failures than this test uses up, so neither of its two attempts can succeed.
  scriptForget(5);
  page = mountPage();
  open();
  tap("menu-change-key");
  tap(IosActionDialog::kPrimaryKey);
  tap(IosActionDialog::kSecondaryKey);
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(forgets(), 1);
  // Escape on a failure is a "Close" too.
  tap("menu-change-key");
  tap(IosActionDialog::kPrimaryKey);
  QTest::keyClick(overlays().topView(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(overlays().count(), 1u);
  EXPECT_EQ(forgets(), 2);
  EXPECT_EQ(changes, 0);
}

TEST_F(ChangeKeyTest, AMenuClosedDuringTheRemovalDoesNothingMore) {
  // With 0 the pending removal will succeed, with 1 it will fail. Once the menu is gone, both must
  // end the same way: no dialog and no change reported.
  for (int failures : {0, 1}) {
    SCOPED_TRACE(failures);
    changes = 0;
    // forgets() counts over the whole call list, so the list is emptied to make each round start
    // from zero.
    service->calls.clear();
    scriptForget(failures);
    held = std::make_shared<core::OneShot<core::Done>>(scheduler);
    if (!page) page = mountPage();
    open();
    tap("menu-change-key");
    tap(IosActionDialog::kPrimaryKey);
    EXPECT_EQ(forgets(), 1);
    // The confirmation has already closed by this point, so the topmost overlay is the menu
    // itself.
    overlays().closeTopmost();  // the menu goes while the removal runs
    settle();
    EXPECT_TRUE(opened->done);
    held->setValue(core::Done{});
    settle();
    EXPECT_EQ(overlays().count(), 0u);  // no failure dialog either
    EXPECT_EQ(changes, 0);
    // Dropped only after the settle, when the waiting forget has finished with it. A null gate
    // means that forget does not wait.
    held.reset();
  }
}

// The menu sheet as the user meets it, in both languages, from the smallest window to a wide
// one: every text whole, no scroll bar at the default size.
void screenshots(MenuSheetTest& test, const QString& name, const std::function<void()>& more) {
  for (const char* lang : {"en", "ru"}) {
    test.setLanguage(QString::fromLatin1(lang));
    test.open();
    test.expectWholeAtEverySize(name);
    // Runs with the menu open and has to leave it topmost again, since the next line closes
    // whatever is on top. An empty function skips this step.
    if (more) more();
    test.overlays().closeTopmost();
    test.settle();
  }
}

TEST_F(MenuSheetTest, Screenshots) {
  page = mountPage();
  screenshots(*this, QStringLiteral("menu-sheet"), [this] {
    tap("menu-help");
    expectWholeAtEverySize(QStringLiteral("menu-help-sheet"));
    // A support link that does not open adds two rows: the sheet grows to hold them and the
    // rows under them.
    auto* help = overlays().topView()->findChild<SheetPanel*>("ios-help-sheet");
    ASSERT_NE(help, nullptr);
    // Taken before the link fails, as the reference for both the growth and the return to the old
    // height.
    const int before = help->height();
    opener->opens = false;
    auto* support = overlays().topView()->findChild<IosTelegramRow*>("help-support");
    ASSERT_NE(support, nullptr);
    click(support->action());
    settle();
    ASSERT_TRUE(support->failed());
    EXPECT_GT(help->height(), before);
    // Growing is not enough: the panel must have exactly the height its content asks for at its
    // current width, with nothing cut off or left empty.
    EXPECT_EQ(help->height(), help->naturalHeight(help->width()));
    expectWholeAtEverySize(QStringLiteral("menu-help-link-failed"));
    // Opened after all: the rows go, and so does their room.
    opener->opens = true;
    click(support->browserRow());
    settle();
    EXPECT_EQ(help->height(), before);
    overlays().closeTopmost();
    settle();
  });
}

TEST_F(ChangeKeyTest, Screenshots) {
  const QUrl url(core::manifestBases().at(0).toString(QUrl::FullyEncoded) +
                 QStringLiteral("Zq8mW2xR7tLp4KvN9sHd"));
  store->record = core::SubscriptionRecord(1, core::ActiveSubscription{url, "{}", std::nullopt});
  page = mountPage();
  // The empty last argument means that only the menu itself is pictured, with no sheet opened from
  // it.
  screenshots(*this, QStringLiteral("menu-sheet-key"), {});
}

TEST_F(MenuSheetTest, SpeaksRussian) {
  page = mountPage();
  setLanguage(QStringLiteral("ru"));
  open();
  auto* panel = menu()->findChild<SheetPanel*>("menu-sheet");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->titleLabel()->text(), QString::fromUtf8("Меню"));
  tap("menu-help");
  auto* help = overlays().topView()->findChild<SheetPanel*>("ios-help-sheet");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->titleLabel()->text(), QString::fromUtf8("Помощь"));
}

}  // namespace
}  // namespace qox::app::testing
