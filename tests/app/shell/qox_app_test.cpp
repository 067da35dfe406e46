/*
 * Checks the shell's reactions to the world around it: the app returning to the foreground,
 * incoming links, the stored and system language, window size and the router's choice of page.
 * ShellTest supplies the parts as members, such as account, inputs, links, entry and prefs; a test
 * sets them up and calls makeApp, then changes one and reads the others. Time and deferred work
 * are moved by the scheduler, so effects that are not immediate appear after advance or
 * runPending. The last two tests use real windows and hand the shell over to them.
 */
#include "app/shell/qox_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/shell/route_page.h"
#include "app/theme/qox_theme.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/state/debug_lines.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The app goes to the background and comes back, as the system reports it.
void leaveAndReturn() {
  // The signal is raised by hand, so no window has to gain or lose focus. Both states are needed:
  // an Active with no Inactive before it counts as the start.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
}

class ResumeTest : public ShellTest {};

TEST_F(ResumeTest, RefreshesTheAccountOncePerCooldown) {
  makeApp(true);
  // The window's first activation is the start, not a return.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(account.calls, Strings{});

  leaveAndReturn();
  EXPECT_EQ(account.calls, Strings{"refresh"});
  // The first return starts a 30 second cooldown. Returns at 10 and 29 seconds are refused and do
  // not restart it, since the one at 30 seconds gets through.
  scheduler.advance(10s);
  leaveAndReturn();
  scheduler.advance(19s);
  leaveAndReturn();
  EXPECT_EQ(account.calls, Strings{"refresh"});

  scheduler.advance(1s);
  leaveAndReturn();
  EXPECT_EQ(account.calls, (Strings{"refresh", "refresh"}));
}

TEST_F(ResumeTest, PendingDeletionIsCheckedInsteadOfRefreshing) {
  account.pending = true;
  makeApp(true);
  leaveAndReturn();
  EXPECT_EQ(account.calls, Strings{"checkDeletion"});
}

TEST_F(ResumeTest, NothingWithoutAccountModeAndTheCooldownStaysFree) {
  makeApp(false);
  leaveAndReturn();
  EXPECT_EQ(account.calls, Strings{});
  EXPECT_FALSE(cooldown.coolingDown());
}

TEST_F(ResumeTest, StatesOtherThanActiveDoNothing) {
  makeApp(true);
  for (const auto state :
       {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
    emit qGuiApp->applicationStateChanged(state);
  }
  EXPECT_EQ(account.calls, Strings{});
  EXPECT_FALSE(cooldown.coolingDown());
}

TEST_F(ResumeTest, DoesNotWaitForTheAccountAndOnlyPrintsItsFailure) {
  makeApp(true);
  // With the account held, the call is recorded while finished stays 0, which shows that the
  // return does not wait for the answer.
  account.hold();
  leaveAndReturn();
  EXPECT_EQ(account.calls, Strings{"refresh"});
  EXPECT_EQ(account.finished, 0);
  account.release();
  scheduler.runPending();
  EXPECT_EQ(account.finished, 1);

  DebugLines debug;
  account.fail = true;
  scheduler.advance(30s);
  leaveAndReturn();
  scheduler.runPending();
  EXPECT_EQ(debug.lines,
            std::vector<QString>{"shell: account refresh failed: session lookup refused"});

  account.fail = false;
  scheduler.advance(30s);
  leaveAndReturn();
  scheduler.runPending();
  EXPECT_EQ(account.calls, (Strings{"refresh", "refresh", "refresh"}));
  // Three calls but two finishes: the failing call does not count, and it does not stop the next
  // return from asking again.
  EXPECT_EQ(account.finished, 2);
}

struct LinkCase {
  const char* name;
  bool accountMode;
  const char* link;
  // What waits for the key screen afterwards, and where the router stands.
  std::optional<std::string> stored;
  const char* location;
  bool entryCancelled;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkTest : public ShellTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, OpensOnlyImportLinksOutsideAccountMode) {
  const auto& c = GetParam();
  inputs.set(signedIn(c.accountMode));
  makeApp(c.accountMode);
  ASSERT_EQ(router->location(), "/");
  // An entry already under way gives the link something to cancel. Cancelling returns the phase to
  // idle and raises the generation by one, so a generation of 1 would become 2.
  const auto generation = entry.beginGrowing();

  links.publish(QUrl(QString::fromUtf8(c.link)));
  scheduler.runPending();

  EXPECT_EQ(pending.get(), c.stored);
  EXPECT_EQ(router->location(), c.location);
  EXPECT_EQ(entry.current().phase, c.entryCancelled ? EntryPhase::idle : EntryPhase::growing);
  EXPECT_EQ(entry.current().generation, c.entryCancelled ? generation + 1 : generation);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. Percent escapes and the fragment are kept in the stored link, and QUrl puts the
// scheme in lower case, which is why the link in capitals is expected back with a small qox.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    ::testing::Values(
        LinkCase{"QoxLinkInAccountMode", true, "qox://import?k=abc", std::nullopt, "/", false},
        LinkCase{"QoxLinkStoredWhole", false, "qox://import?key=ab%2Fcd&name=My%20VPN#top",
                 "qox://import?key=ab%2Fcd&name=My%20VPN#top", "/key", true},
        LinkCase{"SchemeInCapitals", false, "QOX://import?k=1", "qox://import?k=1", "/key", true},
        LinkCase{"HttpsLinkIgnored", false, "https://example.com/import?k=abc", std::nullopt, "/",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, ListensToTheLinksOnlyWhileItLives) {
  EXPECT_EQ(links.listenerCount(), 0u);
  makeApp(false);
  EXPECT_EQ(links.listenerCount(), 1u);
  // Published while the app is still listening, but the app is gone before the scheduler runs: the
  // link must then be neither stored nor followed.
  links.publish(QUrl(QStringLiteral("qox://import?k=1")));
  app.reset();
  scheduler.runPending();
  EXPECT_EQ(links.listenerCount(), 0u);
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_EQ(router->location(), "/");
}

struct LanguageCase {
  const char* name;
  std::optional<QString> stored;
  QStringList system;
  const char* expected;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class LanguageTest : public ShellTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, StoredLanguageElseTheSystemsFirst) {
  const auto& c = GetParam();
  prefs = std::make_unique<UserPrefsNotifier>(
      scheduler, store, core::UserPrefs(c.stored, QStringLiteral("auto"), {}, true, true, false));
  makeApp(true, c.system);
  EXPECT_EQ(app->language(), QString::fromUtf8(c.expected));
  EXPECT_EQ(app->localizations().localeName(), QString::fromUtf8(c.expected));
  EXPECT_EQ(app->locale().name().left(2), QString::fromUtf8(c.expected));
}

// Just the first system language counts: de-DE before ru-RU gives en. A stored choice goes before
// the system, even one that is not supported: de stored on a ru-RU system gives en, not ru.
INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageTest,
    ::testing::Values(
        LanguageCase{"SystemRussianFirst", std::nullopt, {"ru-RU", "en-US"}, "ru"},
        LanguageCase{"SystemRussianOfUkraine", std::nullopt, {"ru-UA"}, "ru"},
        LanguageCase{"SystemRussianSecond", std::nullopt, {"de-DE", "ru-RU"}, "en"},
        LanguageCase{"SystemOther", std::nullopt, {"uk-UA"}, "en"},
        LanguageCase{"SystemNone", std::nullopt, {}, "en"},
        LanguageCase{"StoredEnglishOverRussianSystem", QStringLiteral("en"), {"ru-RU"}, "en"},
        LanguageCase{"StoredRussianOverEnglishSystem", QStringLiteral("ru"), {"en-US"}, "ru"},
        // A stored language the app does not speak reads as English rather than failing.
        LanguageCase{"StoredUnsupported", QStringLiteral("de"), {"ru-RU"}, "en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, ChangingTheLanguageRebuildsAtOnce) {
  makeApp(true, {QStringLiteral("en-US")});
  EXPECT_EQ(app->windowTitle(), "QOX");
  EXPECT_EQ(app->palette().color(QPalette::Window), qoxTheme().palette().color(QPalette::Window));
  QWidget* page = app->presenter().currentPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->locale().language(), QLocale::English);

  prefs->setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(app->language(), "ru");
  EXPECT_TRUE(app->localizations().isRussian());
  // The pages follow the shell's locale; the page itself is kept.
  EXPECT_EQ(app->presenter().currentPage(), page);
  EXPECT_EQ(page->locale().language(), QLocale::Russian);
  // The store is checked after the scheduler has run, as the write need not be finished when
  // setLanguage returns.
  scheduler.runPending();
  EXPECT_EQ(store.text, prefs->prefs().toJson());
}

TEST_F(ShellTest, TheViewKeepsTheSmallestSizeItsScreensAreLaidOutFor) {
  makeApp(true);
  EXPECT_EQ(app->minimumSize(), QoxApp::kMinimumSize);
  // Put in a window forced smaller, it keeps its size and is cut off instead.
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  // The window owns it from here on.
  QoxApp* shell = app.release();
  column->addWidget(shell);
  // Giving the window a fixed size also stops its layout from raising the window's minimum to fit
  // the shell.
  host.setFixedSize(280, 400);
  host.show();
  QApplication::processEvents();
  EXPECT_EQ(shell->size(), QoxApp::kMinimumSize);
  host.setFixedSize(390, 720);
  QApplication::processEvents();
  EXPECT_EQ(shell->size(), QSize(390, 720));
}

// The shown page's label, read from the widget tree.
QString shownRoute(QoxApp& app) {
  auto* page = dynamic_cast<RoutePage*>(app.presenter().currentPage());
  if (!page || !page->isVisibleTo(&app)) return {};
  return page->label()->text();
}

class ShellWindowTest : public ShellTest {
 protected:
  qox::testing::TempDir temp;
};

TEST_F(ShellWindowTest, HostWindowShowsThePageTheRouterChose) {
  RedirectInputs signedOut = signedIn(true);
  signedOut.signedIn = false;
  inputs.set(signedOut);
  makeApp(true);
  QMainWindow host;
  QoxApp* shell = app.release();
  host.setCentralWidget(shell);
  host.resize(390, 720);
  host.show();
  ASSERT_TRUE(qox::testing::runUntil(
      [&] { return host.windowHandle() && host.windowHandle()->isExposed(); }));

  // Reads the picture back from disk, so a null image means that the PNG was not written or cannot
  // be decoded.
  const auto save = [&](const char* name) {
    const auto file = temp.path() / name;
    EXPECT_TRUE(host.grab().save(QString::fromStdString(file.string()), "PNG"));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    return QImage(QString::fromStdString(file.string()));
  };

  ASSERT_EQ(router->location(), "/ios/login");
  EXPECT_EQ(shownRoute(*shell), "/ios/login");
  EXPECT_EQ(shell->presenter().currentPage()->objectName(), "page-iosLogin");
  const QImage login = save("login.png");
  ASSERT_FALSE(login.isNull());
  // A grab is in device pixels: at a ratio of 2, a 390 by 720 window gives 780 by 1440.
  EXPECT_EQ(login.size(), host.size() * host.devicePixelRatio());

  // Signing in makes the router leave the login route within this call; the checks follow with no
  // event loop in between.
  inputs.set(signedIn(true));
  ASSERT_EQ(router->location(), "/");
  EXPECT_EQ(shownRoute(*shell), "/");
  const QImage home = save("home.png");
  ASSERT_FALSE(home.isNull());
  // The screenshot shows the new page, not the old one.
  EXPECT_NE(home, login);
}

}  // namespace
}  // namespace qox::app::testing
