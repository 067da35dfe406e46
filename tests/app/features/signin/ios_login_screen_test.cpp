/*
 * Checks the login screen as real widgets, driven by typing, clicks, pasting and accessibility
 * actions through a shared fixture, over the same kind of scripted account service as the tests of
 * its state. A user's action reaches the state object, which calls the service, and the tests then
 * read back which widgets are visible, enabled and focused and what they say. What exists only in
 * widgets is covered here: input filtering, focus, announcements, screen-reader roles, layout,
 * document links and the page factory. Steps that change the service's answers or the clock need
 * the fixture's settling calls before the widgets are read.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "app/features/signin/login_parts.h"
#include "app/routing/route_table.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/app_pages.h"
#include "app/shell/route_page.h"
#include "app/shell/route_presenter.h"
#include "app/views/language_pair.h"
#include "app/views/live_region.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/features/signin/login_screen_fixture.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using A = IosLoginAction;

// Matches the client's own revisions, so the check before a code request passes unless a test
// scripts another answer.
const Json kSupported{{"dataRevision", NativeLegalInput::kDataRevision},
                      {"termsRevision", NativeLegalInput::kTermsRevision}};

class LoginScreenTest : public LoginScreenFixture {
 protected:
  // Standing answers for the ordinary path; a test overrides a single call with api->next().
  LoginScreenTest() {
    api->answer("legal/status", kSupported);
    api->answer("email/start", Json{{"retryAfterSeconds", 60}});
  }

  QLineEdit* email() { return screen->emailField()->edit(); }
  QLineEdit* code() { return screen->codeField()->edit(); }
  // The texts of the buttons now on display in their order, so one comparison covers which are
  // offered, their wording and their sequence.
  QStringList labels() {
    QStringList all;
    for (QoxButton* b : screen->shownButtons()) all.append(b->text());
    return all;
  }
  // Types the address and ticks the box, as a user does.
  void ready(const QString& address = kEmail) {
    email()->setFocus();
    type(email(), address);
    // Comes after the typing, because each edit of the address unticks the row.
    click(screen->consentRow());
  }
  // Signed in with an access that still owes the acceptance.
  void signedInOwingAcceptance() {
    // The last argument makes the access owe the acceptance. Call this before open(true), which
    // takes the address to show from the signed-in account.
    acceptCode(kToken, kKey, true);
    launch(account().signIn(kEmail, "123456", std::nullopt));
    advanceUi(5s);
    ASSERT_TRUE(state().access && state().access->legalRequired);
  }
};

TEST_F(LoginScreenTest, TheFieldsAskForAnAddressAndSixDigits) {
  open(false);
  EXPECT_TRUE(email()->inputMethodHints().testFlag(Qt::ImhEmailCharactersOnly));
  EXPECT_TRUE(email()->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
  EXPECT_TRUE(email()->inputMethodHints().testFlag(Qt::ImhNoAutoUppercase));
  EXPECT_EQ(email()->accessibleName(), "Email");
  EXPECT_TRUE(code()->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
  // The code field exists from the start and is merely hidden, which is why its input hints can be
  // read on the e-mail step.
  EXPECT_FALSE(screen->codeField()->isVisible());

  ready();
  click(screen->button(A::send));
  ASSERT_TRUE(screen->codeField()->isVisible());
  EXPECT_TRUE(code()->hasFocus()) << "the code field takes the focus";
  EXPECT_EQ(code()->accessibleName(), "Code");

  struct Case {
    const char* typed;
    const char* kept;
  };
  // Anything but ASCII digits is dropped, and the rest is cut at six: "12a3 4-5" keeps 12345 and
  // "1234567" loses its 7. The Arabic-Indic digits are digits to Unicode too, so a general digit
  // test would wrongly keep them.
  for (const Case& c : {Case{"12a3 4-5", "12345"}, Case{"1234567", "123456"},
                        Case{"١٢٣456", "456"}, Case{"abc", ""}}) {
    code()->clear();
    type(code(), QString::fromUtf8(c.typed));
    EXPECT_EQ(code()->text(), c.kept) << c.typed;
    // The state has to receive the filtered text, not the raw keystrokes, since it is what goes
    // into the sign-in request.
    EXPECT_EQ(screen->state().codeText(), c.kept) << c.typed;
  }
  code()->clear();
  // Filtering has to come before the limit. Cutting the raw text at six characters would leave "
  // 654 3", which is four digits instead of six.
  QApplication::clipboard()->setText(QStringLiteral(" 654 321 "));
  code()->paste();
  settleUi();
  EXPECT_EQ(code()->text(), "654321") << "a pasted code keeps its digits";
  EXPECT_EQ(digitsOnly(QStringLiteral("0123456789"), 6), "012345");
}

TEST_F(LoginScreenTest, EachStepFromTheTypedAddressToTheCode) {
  open(false);
  EXPECT_EQ(screen->title()->text(), "Sign in with email");
  EXPECT_EQ(labels(), QStringList{"Get code"});
  EXPECT_FALSE(screen->button(A::send)->isEnabled());
  shootEverywhere("email-empty");

  email()->setFocus();
  type(email(), QStringLiteral("User@Example.com"));
  EXPECT_FALSE(screen->button(A::send)->isEnabled()) << "the box is not ticked yet";
  click(screen->consentRow());
  EXPECT_TRUE(screen->consentRow()->checked());
  EXPECT_TRUE(screen->button(A::send)->isEnabled());
  shootEverywhere("email-ready");

  // The revision check is still answered at once, so the screen stays busy in the second request,
  // the one for the code.
  api->hold("email/start");
  press(email(), Qt::Key_Return);
  EXPECT_EQ(screen->button(A::send)->text(), "Please wait…");
  EXPECT_FALSE(screen->button(A::send)->isEnabled());
  EXPECT_FALSE(screen->emailField()->isEnabled());
  EXPECT_FALSE(screen->consentRow()->isEnabled());
  EXPECT_TRUE(screen->termsLink()->isEnabled()) << "the links stay enabled while busy";
  // Qt passes the focus on when the focused widget is disabled. With the links still enabled it
  // could land on one of them, and the next key press would act there.
  EXPECT_TRUE(screen->hasFocus()) << "the focus waits on the screen, not on the next control";
  shootEverywhere("email-busy");
  api->release("email/start");
  settleUi();

  EXPECT_EQ(screen->title()->text(), "Code from email");
  EXPECT_EQ(screen->codeLine()->text(), "Sent to user@example.com");
  EXPECT_FALSE(screen->emailField()->isVisible());
  EXPECT_FALSE(screen->consentRow()->isVisible());
  EXPECT_EQ(labels(), (QStringList{"Sign in", "Resend in 01:00", "Change email"}));
  EXPECT_FALSE(screen->button(A::verify)->isEnabled());
  // One second of the 60 s wait, enough to show that a tick reaches the button's text.
  advanceUi(1s);
  EXPECT_EQ(screen->button(A::resend)->text(), "Resend in 00:59");
  type(code(), QStringLiteral("12345"));
  EXPECT_TRUE(screen->button(A::verify)->isEnabled());
  shootEverywhere("code-sent");

  // Five digits are refused on the spot; the message is read out.
  press(code(), Qt::Key_Return);
  EXPECT_EQ(api->count("email/verify"), 0);
  EXPECT_TRUE(screen->errorNotice()->isVisible());
  EXPECT_EQ(screen->errorNotice()->message(), "The code is incorrect");
  // Guards the back() calls below, which are undefined on an empty list.
  ASSERT_FALSE(announcer.announced.empty());
  EXPECT_EQ(announcer.announced.back().text, "The code is incorrect");
  EXPECT_EQ(announcer.announced.back().source, "ios-login-error");
  shootEverywhere("code-invalid");

  // Back to the e-mail step: the address stays, the box is unticked.
  click(screen->button(A::changeEmail));
  EXPECT_TRUE(screen->emailField()->isVisible());
  // The field keeps the capitals as typed, although the code went to the lower-case address.
  EXPECT_EQ(email()->text(), "User@Example.com");
  EXPECT_FALSE(screen->consentRow()->checked());
  EXPECT_FALSE(screen->errorNotice()->isVisible());
}

TEST_F(LoginScreenTest, ACooldownAnswerShowsTheWaitingCodeStep) {
  api->next("email/start", ScriptedAccountApi::serviceError("email_cooldown", 90));
  open(false);
  ready();
  click(screen->button(A::send));
  EXPECT_EQ(screen->codeLine()->text(),
            "Enter the code for user@example.com if the email has arrived");
  EXPECT_EQ(screen->button(A::resend)->text(), "Resend in 01:30");
  EXPECT_FALSE(screen->button(A::resend)->isEnabled());
  EXPECT_EQ(screen->errorNotice()->message(), "No email? Wait for the timer to finish.");
  shootEverywhere("code-cooldown");
  // The texts change in place: the step, the address and the running wait all survive the switch
  // of language.
  setLanguage("ru");
  EXPECT_EQ(screen->codeLine()->text(),
            QString::fromUtf8("Введи код для user@example.com, если письмо уже пришло"));
  EXPECT_EQ(screen->button(A::resend)->text(), QString::fromUtf8("Повторно через 01:30"));

  // Hidden, the screen stops its ticker; shown again it follows the clock.
  screen->hide();
  EXPECT_FALSE(screen->state().ticking());
  // No ticks arrive while hidden, yet the wait goes on: 90 - 30 = 60 s, shown as 01:00. The
  // remaining time therefore has to come from the clock and not from counting ticks.
  advanceUi(30s);
  screen->show();
  settleUi();
  EXPECT_TRUE(screen->state().ticking());
  EXPECT_EQ(screen->button(A::resend)->text(), QString::fromUtf8("Повторно через 01:00"));
  advanceUi(60s);
  EXPECT_EQ(screen->button(A::resend)->text(), QString::fromUtf8("Отправить снова"));
  EXPECT_TRUE(screen->button(A::resend)->isEnabled());
}

TEST_F(LoginScreenTest, ALongRateLimitAndARevisionMismatchStayOnTheEmailStep) {
  api->next("email/start", ScriptedAccountApi::serviceError("rate_limited", 3600));
  open(false);
  ready();
  click(screen->button(A::send));
  EXPECT_TRUE(screen->emailField()->isVisible());
  EXPECT_FALSE(screen->button(A::send)->isEnabled());
  EXPECT_EQ(screen->errorNotice()->message(), "No email? Wait for the timer to finish.");
  // The send button was disabled while it had the focus, and the focus must not jump to the
  // language row because of that.
  EXPECT_FALSE(screen->languagePair()->row()->hasFocus());
  shootEverywhere("email-rate-limited");

  api->next("legal/status", Json{{"dataRevision", "data-v19"}, {"termsRevision", "terms-v9"}});
  email()->setFocus();
  press(email(), Qt::Key_Backspace);
  type(email(), QStringLiteral("k"));
  click(screen->consentRow());
  click(screen->button(A::send));
  // The one counted is the earlier request that was rate limited.
  EXPECT_EQ(api->count("email/start"), 1) << "no code is asked for";
  EXPECT_TRUE(screen->updateNotice()->isVisible());
  EXPECT_EQ(screen->updateNotice()->text(), "Update QOX to continue");
  EXPECT_FALSE(screen->errorNotice()->isVisible());
  shootEverywhere("email-update");
  // A single keystroke in the address lifts the notice and withdraws the consent with it.
  type(email(), QStringLiteral("x"));
  EXPECT_FALSE(screen->updateNotice()->isVisible());
  EXPECT_FALSE(screen->consentRow()->checked());
}

TEST_F(LoginScreenTest, TheConsentRowIsOneCheckBoxForScreenReaders) {
  open(false);
  // The interface belongs to Qt's accessibility cache, so the test must not delete it.
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(screen->consentRow());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::CheckBox);
  // The box and its sentence are exposed as one element; with children a screen reader could stop
  // at each part separately.
  EXPECT_EQ(row->childCount(), 0);
  EXPECT_EQ(row->text(QAccessible::Name),
            "I agree to the use of my email address to send me a code, my subscription details "
            "to verify access, and reports I submit to investigate issues.");
  EXPECT_TRUE(row->state().checkable);
  EXPECT_FALSE(row->state().checked);
  // Takes the path of assistive technology instead of a mouse click and must end in the same state
  // change.
  row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  settleUi();
  EXPECT_TRUE(row->state().checked);
  EXPECT_TRUE(screen->state().consent());
  QAccessibleInterface* terms = QAccessible::queryAccessibleInterface(screen->termsLink());
  EXPECT_EQ(terms->role(), QAccessible::Link);
  EXPECT_EQ(terms->text(QAccessible::Name), "Terms");
  setLanguage("ru");
  // The same interface object is asked again, so its name has to be read from the link at each
  // query and not stored.
  EXPECT_EQ(terms->text(QAccessible::Name), QString::fromUtf8("Условия"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->privacyLink())->text(QAccessible::Name),
            QString::fromUtf8("Конфиденциальность"));
}

TEST_F(LoginScreenTest, TheDocumentLinksOpenInTheUsersLanguage) {
  open(false);
  click(screen->termsLink());
  setLanguage("ru");
  click(screen->privacyLink());
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(launches->opened.size(), 2u);
  // The English document has a language prefix in its path while the Russian one has none.
  EXPECT_TRUE(launches->opened[0].path() == "/en/terms/") << launches->opened[0].toString().toStdString();
  EXPECT_TRUE(launches->opened[1].path() == "/privacy/") << launches->opened[1].toString().toStdString();
  EXPECT_FALSE(screen->errorNotice()->isVisible());

  // Makes the launcher report failure. The message is in Russian because the language was switched
  // above.
  launches->opens = false;
  click(screen->termsLink());
  EXPECT_EQ(screen->errorNotice()->message(), QString::fromUtf8("Не удалось открыть документ"));
}

TEST_F(LoginScreenTest, TheColumnIsCentredAndAtMost456PxWide) {
  open(false, QSize(360, 720));
  // Below its maximum the column takes the width less 48 px of margins, here 312.
  EXPECT_EQ(screen->column()->width(), 360 - 48);
  resizeHost(QSize(900, 900));
  EXPECT_EQ(screen->column()->width(), 456);
  const QPoint left = screen->column()->mapTo(screen, QPoint(0, 0));
  // (900 - 456) / 2 = 222 px, give or take 10.
  EXPECT_NEAR(left.x(), (900 - 456) / 2, 10);
  const int topTall = left.y();
  // The width stays at 900, so the height is the one thing that can move the column.
  resizeHost(QSize(900, 640));
  EXPECT_LT(screen->column()->mapTo(screen, QPoint(0, 0)).y(), topTall)
      << "taller windows place the column lower";
  // The language row keeps its own 16 px from the screen's edge and does not follow the centred
  // column.
  EXPECT_EQ(screen->languagePair()->mapTo(screen, QPoint(0, 0)).x(), 16);
}

TEST_F(LoginScreenTest, TheLegalModeShowsTheAccountsAddressReadOnly) {
  // Has to come before open(): the screen in legal mode takes its address from the account.
  signedInOwingAcceptance();
  open(true);
  EXPECT_EQ(email()->text(), kEmail);
  EXPECT_TRUE(email()->isReadOnly());
  EXPECT_EQ(screen->title()->text(), "Sign in with email");
  EXPECT_EQ(labels(), (QStringList{"Accept and continue", "Sign in again"}));
  EXPECT_FALSE(screen->button(A::acceptCurrent)->isEnabled());
  shootEverywhere("legal");
  click(screen->consentRow());
  EXPECT_TRUE(screen->button(A::acceptCurrent)->isEnabled());
  shootEverywhere("legal-ticked");
  click(screen->button(A::signInAgain));
  advanceUi(5s);
  EXPECT_EQ(state().access, std::nullopt);
}

TEST_F(LoginScreenTest, TheAccountsStatesChangeWhatTheScreenOffers) {
  signedIn();
  api->next("session", ScriptedAccountApi::timeout());
  perform(account().refresh());
  ASSERT_EQ(state().error, "access");
  open(false);
  EXPECT_EQ(screen->errorNotice()->message(), "Could not check access");
  EXPECT_EQ(labels(), (QStringList{"Get code", "Try again"}));
  shootEverywhere("access-error");

  // Answers are queued for each endpoint by itself, so the session answer may be scripted last
  // although refresh() asks for it first.
  api->next("delete/access", Json{{"available", true}});
  api->next("delete", Json{{"status", "pending"}});
  api->next("session", accessJson());
  perform(account().refresh());
  perform(account().deleteAccount());
  ASSERT_TRUE(state().deletionPending);
  // The screen stays open throughout and has to follow the account's change by itself; this lets
  // the redraw happen.
  settleUi();
  // A pending deletion replaces both "Get code" and "Try again", so no new sign-in can begin from
  // here.
  EXPECT_EQ(labels(), QStringList{"Check again"});
  EXPECT_TRUE(screen->button(A::checkAgain)->isEnabled());
  shootEverywhere("deletion-pending");

  api->next("delete/status", Json{{"status", "deleted"}});
  click(screen->button(A::checkAgain));
  advanceUi(5s);
  ASSERT_TRUE(state().deleted);
  EXPECT_EQ(labels(), QStringList{"Get code"});
  shootEverywhere("deleted");
}

TEST_F(LoginScreenTest, TheRestoreAtStartShowsTheLayoutDisabled) {
  saveSession(sessionJson());
  // Set before restart(), so the stored session is still being read when the screen opens and the
  // restoring state lasts for the whole check.
  accountData->holdNext("readIosAccountSession");
  restart();
  ASSERT_TRUE(state().restoring);
  open(false);
  EXPECT_EQ(labels(), QStringList{"Please wait…"});
  EXPECT_FALSE(screen->emailField()->isEnabled());
  EXPECT_FALSE(screen->consentRow()->isEnabled());
  shootEverywhere("restoring");
  // Lets the held read finish, so the restore isn't left suspended when the test ends.
  accountData->release("readIosAccountSession");
  settleUi();
}

TEST_F(LoginScreenTest, ThePageFactoryBuildsTheScreenForBothRoutes) {
  RoutePresenter presenter(routerProvider(*container));
  const auto pages = appPages(*container);
  for (const auto& [path, legal] : {std::pair{"/ios/login", false}, {"/native/legal", true}}) {
    const RouterPage page{.key = 1000, .route = findRoute(path), .enter = std::nullopt};
    // The route is dereferenced for the object name below, so an unknown path has to stop the test
    // here.
    ASSERT_NE(page.route, nullptr);
    // The page has no parent widget, so the test owns it and deletes it at the end of each round.
    std::unique_ptr<QWidget> made(pages(page, presenter));
    auto* built = dynamic_cast<IosLoginScreen*>(made.get());
    ASSERT_NE(built, nullptr) << path;
    // One screen class serves both routes; the path alone decides whether it opens in legal mode.
    EXPECT_EQ(built->state().legal(), legal) << path;
    EXPECT_EQ(built->objectName(), RoutePage::objectNameFor(*page.route));
  }
}

}  // namespace
}  // namespace qox::app::testing
