/*
 * Checks the account sheet against the account, tunnel and router state of a container, with the
 * service's replies scripted. A test signs in or sets a pending deletion, then open() pushes the
 * route, creates the overlay layer and mounts the sheet under that page key; rows are then found
 * by object name and clicked. Holding a reply stops a request halfway, so the busy look can be
 * checked before a release and a step of virtual time bring the result. The last test lets the app
 * shell build the sheet from its route instead.
 */
#include "app/features/account/ios_account_screen.h"
#include "app/container/container_entries.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/link_stream.h"
#include "app/routing/routing_entries.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "app/account/ios_account_controller.h"
#include "app/config/legal_documents.h"
#include "app/features/account/ios_rotate_dialog.h"
#include "app/features/menu/ios_access_key_card.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/shell/route_presenter.h"
#include "app/shell/shell_account.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/views/ios_action_dialog.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/live_region.h"
#include "app/views/qox_button.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"
#include "tests/app/features/account/account_screen_fixture.h"
#include "tests/support/qt_printers.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;

// The link the scripted service hands out. A test compares it whole with what the launcher got, so
// the part after # must survive the trip through QUrl; the marker in that part is what the journal
// is searched for.
const std::string kLink = "https://qox.test/account/from-app/#qox-login=" + std::string(64, 'c');

// Adds to the fixture a sheet on a pushed page and lookups by object name. The lookups search
// under `sheet`, so open() must come first, and a test in which the app builds the page can't use
// them.
class IosAccountScreenTest : public AccountScreenTest {
 public:
  // Signed in with the access's days left as given.
  void signedInFor(std::int64_t daysLeft) {
    serveCatalog(kKey);
    Json reply = verifyReply();
    reply["daysLeft"] = daysLeft;
    api->next("email/verify", reply);
    api->next("key/rotate/status", Json{{"state", "not_found"}});
    launch(account().signIn(kEmail, "123456", std::nullopt));
    scheduler.advance(5s);
    // A failed assert here ends this helper, not the test that called it.
    ASSERT_TRUE(state().access);
  }

  // The account sheet on its own page of the router, in the host window.
  IosAccountScreen* open(QSize window = QSize(390, 720)) {
    // The page key exists once the route is pushed, and the sheet takes it so that its dialogs
    // belong to that page. The overlay layer is made before the sheet is mounted; without it
    // topOverlay() would find nothing.
    page = pushAccountPage();
    overlays();
    sheet = new IosAccountScreen(*container, page);
    mount(sheet, window);
    // At the bottom of the window, as tall as it asks to be (at most 90 % of the window).
    sheet->parentWidget()->layout()->setAlignment(sheet, Qt::AlignBottom);
    settleUi();
    return sheet;
  }

  template <typename View = QWidget>
  View* find(const char* key) const {
    return sheet->findChild<View*>(QString::fromLatin1(key));
  }
  // Whether the view of the key is on screen.
  bool shows(const char* key) const {
    // isVisible() also needs the parents shown, so a missing view and one inside a hidden block
    // both answer false.
    QWidget* view = find(key);
    return view && view->isVisible();
  }
  // Whether the row of the key is on screen and takes taps.
  bool enabled(const char* key) const {
    // False covers three cases: no such row, a hidden row, and a visible row whose button is
    // disabled.
    auto* row = find<IosSheetAction>(key);
    return row && row->isVisible() && row->button()->isEnabled();
  }
  void tap(const char* key) {
    auto* row = find<IosSheetAction>(key);
    ASSERT_NE(row, nullptr) << key;
    click(row->button());
  }
  QString text(const char* key) const {
    auto* label = find<StyledLabel>(key);
    return label ? label->text() : QString();
  }

  std::uint64_t page = 0;
  IosAccountScreen* sheet = nullptr;
};

// Signed in with nothing running, the sheet shows six enabled rows and no status or failure line.
// The order is checked by position on screen, not by order of creation, so a layout change that
// swaps rows is caught.
TEST_F(IosAccountScreenTest, ShowsTheAccountWithItsRowsInOrder) {
  signedIn();
  open();
  EXPECT_EQ(sheet->frame()->panel()->objectName(), IosAccountScreen::kPanelKey);
  EXPECT_EQ(sheet->frame()->panel()->accessibleLabel(), "Account");
  EXPECT_TRUE(sheet->frame()->panel()->compact());
  EXPECT_EQ(text("ios-account-email"), kEmail);
  EXPECT_EQ(text("ios-account-term-caption"), "Subscription");
  const char* rows[] = {"ios-account-cabinet", "ios-account-change-key", "ios-account-privacy",
                        "ios-account-terms",   "ios-account-sign-out",   "ios-account-delete"};
  // The key card, above "Change key", shows the stored subscription's key by itself.
  auto* card = find<IosAccessKeyCard>("ios-account-key-card");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_TRUE(card->text().has_value());
  EXPECT_LT(card->mapTo(sheet, QPoint()).y(),
            find("ios-account-change-key")->mapTo(sheet, QPoint()).y());
  // Starts above the sheet so that a first row at 0 still passes; after that a top must be greater
  // than the one before it, so two rows at the same height fail.
  int lastTop = -1;
  for (const char* key : rows) {
    EXPECT_TRUE(enabled(key)) << key;
    const int top = find(key)->mapTo(sheet, QPoint(0, 0)).y();
    EXPECT_GT(top, lastTop) << key << " stands below the row before it";
    lastTop = top;
  }
  // These may be absent or just hidden: shows() is false either way.
  for (const char* hidden :
       {"ios-account-opening", "ios-account-open-failed", "ios-account-cabinet-retry",
        "ios-account-privacy-failed", "ios-account-terms-failed", "ios-account-error",
        "ios-account-sign-in", "ios-account-check-deletion", "ios-account-retry-deletion",
        "ios-account-deletion-pending", "ios-account-deletion-not-started",
        "ios-account-progress"}) {
    EXPECT_FALSE(shows(hidden)) << hidden;
  }
  EXPECT_TRUE(find<IosSheetAction>("ios-account-cabinet")->button()->fields().external);
  EXPECT_TRUE(find<IosSheetAction>("ios-account-privacy")->button()->fields().trailing);
  EXPECT_FALSE(find<IosSheetAction>("ios-account-sign-out")->button()->fields().trailing);
  expectWholeAtEverySize(QStringLiteral("account-sheet-signed-in"));
}

// Each case signs in afresh with its own days left. The date is the clock's day plus the days: 30
// days from 15 December is 16 days to the 31st and 14 into January, so 14.01.2027. Zero and a
// negative number give the same line with no date. The Russian cases cover the plural forms: 1 and
// 21 take one, 3 another, 11 a third.
TEST_F(IosAccountScreenTest, TheTermLineInBothLanguages) {
  // The fake clock stands at 15 December 2026, midday UTC.
  const struct {
    std::int64_t days;
    const char* language;
    const char* caption;
    const char* line;
  } cases[] = {
      {1, "en", "Subscription", "1 day left · until 16.12.2026"},
      {30, "en", "Subscription", "30 days left · until 14.01.2027"},
      {0, "en", "Subscription", "No active subscription"},
      {-2, "en", "Subscription", "No active subscription"},
      {1, "ru", "Срок подписки", "Осталось 1 день · до 16.12.2026"},
      {21, "ru", "Срок подписки", "Осталось 21 день · до 05.01.2027"},
      {3, "ru", "Срок подписки", "Осталось 3 дня · до 18.12.2026"},
      {11, "ru", "Срок подписки", "Осталось 11 дней · до 26.12.2026"},
      {0, "ru", "Срок подписки", "Нет активной подписки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + " " + c.language);
    renew();
    signedInFor(c.days);
    setLanguage(QString::fromLatin1(c.language));
    // Built without a page key and outside the host window, so setLanguage() doesn't reach its
    // locale and the next line sets it. As a local it is gone before the next turn replaces the
    // container.
    IosAccountScreen screen(*container);
    screen.setLocale(QLocale(QString::fromLatin1(c.language)));
    auto* caption = screen.findChild<StyledLabel*>("ios-account-term-caption");
    auto* line = screen.findChild<StyledLabel*>("ios-account-term");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(caption->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(line->text(), QString::fromUtf8(c.line));
  }
}

// A tunnel state to start from and whether signing out then asks first. The name also becomes part
// of the test's name, so it must be made of letters, digits or underscores.
struct SignOutCase {
  const char* name;
  // Brings the tunnel where the case needs it.
  std::function<void(IosAccountScreenTest&)> tunnel;
  bool asks;
};

class IosAccountSignOutTest : public IosAccountScreenTest,
                              public ::testing::WithParamInterface<SignOutCase> {};

const SignOutCase kSignOutCases[] = {
    {"disconnected", [](IosAccountScreenTest&) {}, false},
    {"connecting",
     [](IosAccountScreenTest& f) {
       // A start scripted with 30 s, looked at after 1 s, is still an attempt in flight; the
       // assert makes sure that the case tests a tunnel on its way up and not one already
       // connected.
       f.engine->starts.push_back({FakeTunnelEngine::Start::connect, {}, 30s});
       f.launch(tunnelControllerProvider(*f.container).connect());
       f.advanceUi(1s);
       ASSERT_TRUE(attemptInFlightProvider(*f.container).get());
     },
     true},
    {"connected", [](IosAccountScreenTest& f) { f.connectTunnel(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Tunnel, IosAccountSignOutTest, ::testing::ValuesIn(kSignOutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the tunnel down, the tap itself signs out. Otherwise the dialog comes first, is cancelled
// to show that nothing has changed, and is then confirmed. Both ways meet at the checks at the
// end, which expect one logout, no tunnel and the login page.
TEST_P(IosAccountSignOutTest, AsksFirstOnlyWhileTheTunnelIsUpOrComing) {
  const SignOutCase& c = GetParam();
  signedIn();
  api->answer("logout", Json::object());
  c.tunnel(*this);
  open();
  tap("ios-account-sign-out");
  auto* dialog = topOverlay<IosActionDialog>();
  EXPECT_EQ(dialog != nullptr, c.asks);
  EXPECT_EQ(sheet->signOutDialogShown(), c.asks);
  if (c.asks) {
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), "Sign out?");
    EXPECT_EQ(dialog->bodyLabel()->text(), "VPN will disconnect");
    EXPECT_EQ(dialog->primaryButton()->text(), "Sign out");
    EXPECT_FALSE(dialog->primaryButton()->destructive());
    EXPECT_EQ(dialog->secondaryButton()->text(), "Cancel");
    if (std::string(c.name) == "connected") screenshot(QStringLiteral("account-sheet-sign-out"));
    // One confirmation at a time (a screen reader can still press the row under the scrim).
    find<IosSheetAction>("ios-account-sign-out")->button()->accessiblePress();
    settleUi();
    EXPECT_EQ(overlays().count(), 1u);
    click(dialog->secondaryButton());
    advanceUi(1s);
    EXPECT_FALSE(sheet->signOutDialogShown());
    EXPECT_TRUE(state().access) << "Cancel keeps the session";
    EXPECT_EQ(api->count("logout"), 0);
    EXPECT_NE(tunnel(), TunnelState::disconnected) << "the sheet leaves the tunnel alone";
    tap("ios-account-sign-out");
    ASSERT_NE(topOverlay<IosActionDialog>(), nullptr);
    click(topOverlay<IosActionDialog>()->primaryButton());
  }
  // Longer than the 30 s start of the connecting case, so an attempt that sign-out had failed to
  // stop would have had time to come up.
  advanceUi(40s);
  EXPECT_EQ(api->count("logout"), 1);
  EXPECT_EQ(state().access, std::nullopt);
  EXPECT_EQ(tunnel(), TunnelState::disconnected) << "the controller stopped the tunnel";
  EXPECT_EQ(routerProvider(*container).location(), "/ios/login");
  EXPECT_EQ(overlays().count(), 0u);
}

TEST_F(IosAccountScreenTest, ADocumentFailureStandsUnderThatDocumentUntilALaterSuccess) {
  signedIn();
  open();
  // The launcher still records a link it refuses, so failed attempts can be counted: one here, two
  // after the retry.
  launcher->opens = false;
  tap("ios-account-privacy");
  ASSERT_EQ(launcher->launched.size(), 1u);
  EXPECT_EQ(launcher->launched[0].uri, *privacyUrl());
  EXPECT_EQ(launcher->launched[0].mode, LaunchMode::externalApplication);
  EXPECT_EQ(sheet->failedDocument(), IosAccountScreen::Document::privacy);
  EXPECT_TRUE(shows("ios-account-privacy-failed"));
  EXPECT_TRUE(shows("ios-account-privacy-retry"));
  EXPECT_FALSE(shows("ios-account-terms-failed"));
  EXPECT_EQ(find<LiveRegion>("ios-account-privacy-failed")->message(), "Could not open document");
  EXPECT_TRUE(announcer.texts().contains("Could not open document"));
  // The positions tie the failure to its document: the line is below the privacy row and the retry
  // is above the terms row.
  EXPECT_GT(find("ios-account-privacy-failed")->mapTo(sheet, QPoint()).y(),
            find("ios-account-privacy")->mapTo(sheet, QPoint()).y());
  EXPECT_LT(find("ios-account-privacy-retry")->mapTo(sheet, QPoint()).y(),
            find("ios-account-terms")->mapTo(sheet, QPoint()).y());
  screenshot(QStringLiteral("account-sheet-document-failed"));

  // "Try again" opens the same document.
  tap("ios-account-privacy-retry");
  ASSERT_EQ(launcher->launched.size(), 2u);
  EXPECT_EQ(launcher->launched[1].uri, *privacyUrl());

  launcher->opens = true;
  tap("ios-account-terms");
  EXPECT_EQ(launcher->launched.back().uri, *termsUrl());
  // The sheet reports a single failed document, so success with the terms also clears the failure
  // of the privacy policy.
  EXPECT_EQ(sheet->failedDocument(), std::nullopt);
  EXPECT_FALSE(shows("ios-account-privacy-failed"));
  EXPECT_FALSE(shows("ios-account-privacy-retry"));
}

// A pending deletion leaves the check and retry rows in place of the key, sign-out and delete
// rows, and the personal account can't be opened. Retry is tapped with the status reply held, to
// see the busy state; then the reply fails, which must keep the deletion pending and put an error
// in place of the progress text.
TEST_F(IosAccountScreenTest, APendingDeletionShowsItsRowsAndRetriesWithoutAsking) {
  deletionPending();
  open();
  EXPECT_FALSE(shows("ios-account-key-card"));
  EXPECT_FALSE(shows("ios-account-change-key"));
  EXPECT_FALSE(shows("ios-account-sign-out"));
  EXPECT_FALSE(shows("ios-account-delete"));
  EXPECT_FALSE(enabled("ios-account-cabinet"));
  EXPECT_TRUE(enabled("ios-account-check-deletion"));
  EXPECT_TRUE(enabled("ios-account-retry-deletion"));
  EXPECT_TRUE(shows("ios-account-deletion-pending"));
  EXPECT_EQ(find<LiveRegion>("ios-account-deletion-pending")->message(),
            "Deletion is in progress. Check the status later.");
  expectWholeAtEverySize(QStringLiteral("account-sheet-deletion-pending"));

  // Retried with no dialog: the controller checks the deletion it holds.
  api->hold("delete/status");
  api->next("delete/status", ScriptedAccountApi::connectionFailure());
  // The steps before may already have asked for the status, so the count is compared with this
  // baseline and not with a fixed number.
  const int checks = api->count("delete/status");
  tap("ios-account-retry-deletion");
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_TRUE(state().busy);
  EXPECT_TRUE(shows("ios-account-progress"));
  EXPECT_FALSE(enabled("ios-account-check-deletion"));
  EXPECT_FALSE(enabled("ios-account-retry-deletion"));
  EXPECT_TRUE(enabled("ios-account-privacy")) << "documents stay open while busy";
  api->release("delete/status");
  advanceUi(30s);
  EXPECT_EQ(api->count("delete/status"), checks + 1);
  EXPECT_TRUE(state().deletionPending);
  ASSERT_TRUE(state().error);
  EXPECT_FALSE(shows("ios-account-deletion-pending"));
  EXPECT_EQ(find<LiveRegion>("ios-account-error")->message(), "Could not confirm deletion");
  screenshot(QStringLiteral("account-sheet-deletion-unconfirmed"));
}

// Cancels first and confirms second: the first pass must send nothing. Confirming leads to two
// requests, the check of delete/access and then delete itself, and a pending answer brings the
// sheet to its waiting form, where the retry row shows.
TEST_F(IosAccountScreenTest, DeletingAsksWithTheWholeWarningFirst) {
  signedIn();
  open();
  tap("ios-account-delete");
  auto* dialog = topOverlay<IosActionDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "Delete account?");
  EXPECT_EQ(dialog->bodyLabel()->text(),
            "Your account and personal data will be deleted permanently.\n\nThe key will stop "
            "working on every device. Access, including any remaining paid period, will end."
            "\n\nEncrypted backups may be retained for up to 35 days.");
  EXPECT_TRUE(dialog->primaryButton()->destructive());
  EXPECT_EQ(dialog->primaryButton()->text(), "Delete");
  screenshot(QStringLiteral("account-sheet-delete"));
  click(dialog->secondaryButton());
  EXPECT_EQ(api->count("delete/access"), 0);

  api->next("delete/access", Json{{"available", true}});
  api->next("delete", Json{{"status", "pending"}});
  tap("ios-account-delete");
  click(topOverlay<IosActionDialog>()->primaryButton());
  advanceUi(30s);
  EXPECT_EQ(api->count("delete"), 1);
  EXPECT_TRUE(state().deletionPending);
  EXPECT_TRUE(shows("ios-account-retry-deletion"));
}

// Asks for the link three times: opened, refused by the browser, and tried again. The first reply
// is held to see the sheet while it waits: sign-out and delete are blocked, while changing the key
// stays possible.
TEST_F(IosAccountScreenTest, ThePersonalAccountOpensItsOneTimeLinkOutsideTheApp) {
  signedIn();
  open();
  api->hold("browser");
  api->next("browser", Json{{"url", kLink}});
  tap("ios-account-cabinet");
  EXPECT_TRUE(sheet->opening());
  EXPECT_TRUE(shows("ios-account-opening"));
  EXPECT_FALSE(enabled("ios-account-cabinet"));
  EXPECT_FALSE(enabled("ios-account-sign-out")) << "no sign-out while the link is fetched";
  EXPECT_FALSE(enabled("ios-account-delete"));
  EXPECT_TRUE(enabled("ios-account-change-key"));
  screenshot(QStringLiteral("account-sheet-opening"));
  api->release("browser");
  advanceUi(5s);
  ASSERT_EQ(launcher->launched.size(), 1u);
  EXPECT_EQ(launcher->launched[0].uri.toString().toStdString(), kLink);
  EXPECT_EQ(launcher->launched[0].mode, LaunchMode::externalApplication);
  EXPECT_FALSE(sheet->opening());
  EXPECT_FALSE(shows("ios-account-opening"));
  EXPECT_TRUE(enabled("ios-account-sign-out"));
  // Searches for the marker and not the whole link, so a link cut short after it is found too.
  for (const auto& entry : journal->entries()) {
    EXPECT_EQ(entry.msg.toStdString().find("qox-login"), std::string::npos)
        << "the link reached the journal";
  }

  // A browser that does not open counts as a failure, and "Try again" asks for a new link.
  launcher->opens = false;
  // The service answers well this time and the launcher refuses, so the failure belongs to the row
  // and the session error must stay hidden.
  api->next("browser", Json{{"url", kLink}});
  tap("ios-account-cabinet");
  advanceUi(5s);
  EXPECT_TRUE(shows("ios-account-open-failed"));
  EXPECT_FALSE(shows("ios-account-error")) << "the session is fine";
  launcher->opens = true;
  api->next("browser", Json{{"url", kLink}});
  tap("ios-account-cabinet-retry");
  advanceUi(5s);
  // One request for the first open, one for the refused one and one for the retry: a link is
  // fetched afresh, not reused.
  EXPECT_EQ(api->count("browser"), 3);
  EXPECT_FALSE(shows("ios-account-open-failed"));
}

// One refusal shows in two places: the failed open with its retry, and a session error with a way
// to sign in again. Signing in again drops the held access, and the router goes to the login page.
TEST_F(IosAccountScreenTest, AnUnauthorizedLinkAsksToSignInAgain) {
  signedIn();
  open();
  api->next("browser", ScriptedAccountApi::serviceError("unauthorized"));
  tap("ios-account-cabinet");
  advanceUi(5s);
  EXPECT_TRUE(launcher->launched.empty());
  EXPECT_EQ(find<LiveRegion>("ios-account-open-failed")->message(), "Could not open your account");
  EXPECT_TRUE(shows("ios-account-open-failed"));
  EXPECT_TRUE(shows("ios-account-cabinet-retry"));
  EXPECT_EQ(find<LiveRegion>("ios-account-error")->message(), "Sign in again");
  EXPECT_TRUE(enabled("ios-account-sign-in"));
  // With the failure lines and their buttons the sheet is longer than 90 % of the window: its
  // body scrolls.
  expectWholeAtEverySize(QStringLiteral("account-sheet-unauthorized"), true);
  tap("ios-account-sign-in");
  advanceUi(5s);
  EXPECT_EQ(state().access, std::nullopt);
  EXPECT_EQ(routerProvider(*container).location(), "/ios/login");
}

// A link is opened only if the sheet can still use it when it arrives. One case makes the account
// busy and the other pops the route while the reply is held; after the release nothing may be
// launched, and no failure is shown either.
TEST_F(IosAccountScreenTest, ALinkThatComesBackTooLateOpensNothing) {
  const struct {
    const char* name;
    // What happens while the link is on its way.
    std::function<void(IosAccountScreenTest&)> meanwhile;
    bool openFailedShown;
  } cases[] = {
      {"the account went busy",
       [](IosAccountScreenTest& f) {
         f.api->hold("session");
         f.api->next("session", AccountFixture::accessJson());
         f.launch(f.account().refresh());
         f.settleUi();
       },
       false},
      {"the sheet left", [](IosAccountScreenTest& f) { routerProvider(*f.container).pop(); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    signedIn();
    open();
    api->hold("browser");
    api->next("browser", Json{{"url", kLink}});
    tap("ios-account-cabinet");
    c.meanwhile(*this);
    api->release("browser");
    advanceUi(1s);
    EXPECT_TRUE(launcher->launched.empty());
    // Popping the route leaves the sheet alive, because the test mounted it and not the app's
    // presenter, so it can still be asked.
    EXPECT_FALSE(sheet->openFailed());
    EXPECT_FALSE(shows("ios-account-error"));
    if (api->holding("session")) api->release("session");
    advanceUi(5s);
    // renew() replaces the container but not the host window, so the old sheet has to be removed
    // before the next turn.
    host().layout()->removeWidget(sheet);
    delete sheet;
  }
}

// At the end the page is popped while the sheet widget is still mounted, so it is the route, not
// the loss of the widget, that closes the dialog.
TEST_F(IosAccountScreenTest, ChangeKeyOpensTheKeyChangeDialog) {
  signedIn();
  open();
  tap("ios-account-change-key");
  auto* dialog = topOverlay<IosRotateDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "Change key");
  screenshot(QStringLiteral("account-sheet-change-key"));
  // The dialog belongs to the sheet's page: it goes when the page does.
  routerProvider(*container).pop();
  settleUi();
  EXPECT_EQ(overlays().count(), 0u);
}

// The language is set before the sheet is built, then switched while error lines are showing, so
// both the first texts and their change in place are checked. Screenshot names can match those of
// the English tests because the language is part of the file name.
TEST_F(IosAccountScreenTest, SpeaksRussian) {
  signedIn();
  setLanguage(QStringLiteral("ru"));
  open();
  EXPECT_EQ(sheet->frame()->panel()->accessibleLabel(), QString::fromUtf8("Аккаунт"));
  EXPECT_EQ(find<IosSheetAction>("ios-account-cabinet")->button()->fields().label,
            QString::fromUtf8("Личный кабинет"));
  EXPECT_EQ(find<IosSheetAction>("ios-account-sign-out")->button()->fields().label,
            QString::fromUtf8("Выйти из аккаунта"));
  EXPECT_EQ(text("ios-account-term"), QString::fromUtf8("Осталось 30 дней · до 14.01.2027"));
  expectWholeAtEverySize(QStringLiteral("account-sheet-signed-in"));
  api->next("browser", ScriptedAccountApi::serviceError("unauthorized"));
  tap("ios-account-cabinet");
  launcher->opens = false;
  tap("ios-account-terms");
  advanceUi(5s);
  EXPECT_EQ(find<LiveRegion>("ios-account-error")->message(),
            QString::fromUtf8("Войди в личный кабинет"));
  screenshot(QStringLiteral("account-sheet-unauthorized"));

  // The sheet takes the language it is shown in.
  setLanguage(QStringLiteral("en"));
  EXPECT_EQ(sheet->frame()->panel()->accessibleLabel(), "Account");
  EXPECT_EQ(find<LiveRegion>("ios-account-error")->message(), "Sign in again");
}

// The shell's view of the account, as the program entry gives it.
class ShellOfController final : public ShellAccount {
 public:
  explicit ShellOfController(IosAccountController& controller) : _controller(controller) {}
  bool deletionPending() const override { return _controller.state().get().deletionPending; }
  QCoro::Task<> refresh() override { co_await _controller.refresh(); }
  QCoro::Task<> checkDeletion() override { co_await _controller.checkDeletion(); }

 private:
  // Not owned: the controller must outlive this object.
  IosAccountController& _controller;
};

// Here the shell builds the page from the route, so `sheet` stays null and the rows are found
// through the presenter's current page. This covers what the other tests bypass: the page's name
// and place, and the redirect that takes the page away.
TEST_F(IosAccountScreenTest, TheAppShowsTheSheetForItsRouteAndSignsOutThroughIt) {
  signedIn();
  api->answer("logout", Json::object());
  ShellOfController shellAccount(account());
  AppContainer& c = *container;
  LinkStream& links = deepLinkStreamProvider(c);
  auto* shell = new QoxApp(
      routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
      iosAccountEnabledProvider(c), shellAccount, entryProvider(c),
      [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
      pendingImportLinkProvider(c), lookupAppLocalizations,
      [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
  mount(shell, QSize(390, 720));
  auto pushing = routerProvider(c).push("/ios/account");
  advanceUi(1s);
  auto* screen = dynamic_cast<IosAccountScreen*>(shell->presenter().currentPage());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->objectName(), "page-iosAccount");
  EXPECT_EQ(screen->geometry().bottom(), shell->presenter().rect().bottom())
      << "the sheet stands on the bottom edge";
  // The last turn leaves Russian set, which the label check after the loops relies on.
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const int width : {360, 632}) {
      resizeHost(QSize(width, 720));
      screenshot(QStringLiteral("account-sheet-in-app"));
    }
  }
  EXPECT_EQ(screen->frame()->panel()->accessibleLabel(), QString::fromUtf8("Аккаунт"));

  // With no tunnel, "Sign out" signs out at once; the redirect takes the sheet away.
  const QPointer<IosAccountScreen> watched(screen);
  auto* signOut = screen->findChild<IosSheetAction*>("ios-account-sign-out");
  ASSERT_NE(signOut, nullptr);
  click(signOut->button());
  advanceUi(5s);
  EXPECT_EQ(api->count("logout"), 1);
  EXPECT_EQ(routerProvider(c).location(), "/ios/login");
  advanceUi(5s);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull() || !watched->isVisible());
  // The shell was given shellAccount, a local, so it is deleted here and not left to the host
  // window, which lives until the fixture's end.
  host().layout()->removeWidget(shell);
  delete shell;
}

}  // namespace
}  // namespace qox::app::testing
