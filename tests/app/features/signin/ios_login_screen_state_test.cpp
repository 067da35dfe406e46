/*
 * Drives the login screen's state object with no widgets: a recording view stands in for the
 * display, while the account controller is real and its service is scripted. Most tests script one
 * answer, open the screen, type an address, tick the box, run a coroutine to its end and then read
 * the look, which is the description of texts and buttons a view would draw. Time moves through
 * the fixture's scheduler, so waits of an hour are checked in exact seconds. The address has to be
 * entered before the box is ticked, because an edit unticks it. The legal-mode tests at the end
 * begin from a signed-in account that still owes its acceptance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/features/signin/ios_login_screen_state.h"
#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "tests/app/account/account_fixture.h"

namespace qox::app {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// button type and not in the testing one. The action prints as its number.
inline void PrintTo(const IosLoginButton& b, std::ostream* os) {
  *os << "{" << static_cast<int>(b.action) << " \"" << b.label.toStdString() << "\" "
      << (b.enabled ? "enabled" : "disabled") << (b.primary ? " primary" : "") << "}";
}

}  // namespace qox::app

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using A = IosLoginAction;

// The status answer that lets a request through: both revisions equal the ones built into the
// client. Tests of a mismatch replace it for a single call with api->next().
const Json kSupported{{"dataRevision", NativeLegalInput::kDataRevision},
                      {"termsRevision", NativeLegalInput::kTermsRevision}};

// Counts the callbacks instead of drawing. The language is looked up at each call, so flipping
// russian changes the next look() without a rebuild.
class RecordingView final : public IosLoginScreenState::View {
 public:
  void rebuild() override { ++rebuilds; }
  void focusEmail() override { ++emailFocus; }
  void focusCode() override { ++codeFocus; }
  const AppLocalizations& localizations() const override {
    // Two returns are needed because the two localization classes are siblings: a conditional
    // expression over them finds no common type and does not compile.
    if (russian) return ru;
    return en;
  }

  int rebuilds = 0;
  int emailFocus = 0;
  int codeFocus = 0;
  bool russian = false;
  AppLocalizationsEn en;
  AppLocalizationsRu ru;
};

// The screen's state over the real account controller in a root container, the account service
// scripted behind the real client.
class LoginStateTest : public AccountFixture {
 protected:
  // These are standing answers. One given with api->next() is used up by one call, after which the
  // standing one applies again.
  LoginStateTest() {
    api->answer("legal/status", kSupported);
    api->answer("email/start", Json{{"retryAfterSeconds", 60}});
  }
  // The screen calls back into the view and was built from the container, so it is destroyed
  // before either of them.
  ~LoginStateTest() override { screen.reset(); }

  void open(bool legal = false) {
    // The old screen goes first; the assignment alone would build the new one while the old one
    // still existed.
    screen.reset();
    screen = std::make_unique<IosLoginScreenState>(*container, legal, view);
    // The countdown ticks only while the screen counts as shown, so tests of the timer depend on
    // this call.
    screen->setShown(true);
  }
  // Types the address and ticks the box.
  void ready(const QString& email = kEmail) {
    // The order matters: emailChanged() clears the consent, so a box ticked first would be
    // unticked again.
    screen->emailChanged(email);
    screen->setConsent(true);
  }
  // Runs the task until nothing is left to do at the current time. No countdown second passes
  // here: after a send with a 60 s wait, remaining() still reads 60.
  void act(QCoro::Task<> task) {
    launch(std::move(task));
    settle();
  }
  // On the code step after a code went to the address.
  void codeSent(const QString& email = kEmail) {
    ready(email);
    act(screen->send());
    // A failed ASSERT leaves this helper and not the calling test, which then carries on from the
    // wrong step.
    ASSERT_TRUE(screen->codeEmail());
  }
  // Gives nullopt when the look has no such button, so comparing with std::nullopt asks whether it
  // is offered. Dereferencing the result requires the button to be there.
  std::optional<IosLoginButton> button(A action) const {
    // Binding to a data member of the returned look keeps that temporary alive for the whole loop.
    // A getter returning a reference would not extend its life before C++23.
    for (const auto& b : look().buttons) {
      if (b.action == action) return b;
    }
    return std::nullopt;
  }
  // Keeps the order of the look, so a comparison checks the sequence of buttons as well as the
  // set.
  std::vector<A> actions() const {
    std::vector<A> all;
    for (const auto& b : look().buttons) all.push_back(b.action);
    return all;
  }
  IosLoginLook look() const { return screen->look(); }
  // The address sent in the nth request to an endpoint, counted from zero: nth = 1 skips the first
  // matching call and reads the second. A missing call gives a readable text that fails the
  // comparison instead of a crash.
  std::string bodyEmail(const QString& endpoint, int nth = 0) const {
    int seen = 0;
    for (const auto& call : api->calls()) {
      // The path is compared first, so seen goes up for matching calls alone; calls to other
      // endpoints do not shift the index.
      if (call.path == endpoint && seen++ == nth) return (*call.body)["email"].get<std::string>();
    }
    return "(no call)";
  }

  // Declared before the screen so that it is destroyed after it.
  RecordingView view;
  std::unique_ptr<IosLoginScreenState> screen;
};

TEST(LoginTexts, EveryErrorCodeHasItsTextInBothLanguages) {
  struct Case {
    const char* code;
    const char* english;
    const char* russian;
  };
  // Several codes share a text on purpose: both waiting codes point to the timer, and "send",
  // "vpn_stop" and the empty code all give the general sending failure.
  const Case cases[] = {
      {"document", "Could not open document", "Не удалось открыть документ"},
      {"offline", "No internet connection", "Нет подключения к интернету"},
      {"invalid_email", "Check your email", "Проверь email"},
      {"code_invalid", "The code is incorrect", "Код не подошёл"},
      {"code_expired", "The code has expired", "Срок кода истёк"},
      {"too_many_attempts", "Too many attempts. Request a new code.",
       "Слишком много попыток. Запроси новый код."},
      {"forbidden", "This account is being deleted", "Этот аккаунт удаляется"},
      {"email_cooldown", "No email? Wait for the timer to finish.",
       "Письмо не пришло? Дождись окончания таймера."},
      {"rate_limited", "No email? Wait for the timer to finish.",
       "Письмо не пришло? Дождись окончания таймера."},
      {"access", "Could not check access", "Не удалось проверить доступ"},
      {"storage", "Could not save sign-in", "Не удалось сохранить вход"},
      {"not_open", "Access is currently limited to testers",
       "Доступ пока открыт только участникам тестирования"},
      {"deletion", "Could not confirm deletion", "Не удалось подтвердить удаление"},
      {"legal_required", "Please review and accept the current consent and Terms.",
       "Ознакомься с действующим согласием и Условиями и прими их."},
      {"legal_update_required", "Update QOX to continue", "Нужно обновить QOX"},
      {"unauthorized", "Your session has ended. Sign in again.",
       "Сессия завершена. Войди заново."},
      {"send", "Could not send the code", "Не удалось отправить код"},
      {"vpn_stop", "Could not send the code", "Не удалось отправить код"},
      {"", "Could not send the code", "Не удалось отправить код"},
  };
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  for (const Case& c : cases) {
    // The expected texts are UTF-8 bytes and have to be decoded before the comparison. The code is
    // printed on failure because the loop goes on to the next row.
    EXPECT_EQ(IosLoginScreenState::message(en, c.code), QString::fromUtf8(c.english)) << c.code;
    EXPECT_EQ(IosLoginScreenState::message(ru, c.code), QString::fromUtf8(c.russian)) << c.code;
  }
}

TEST(LoginTexts, AddressesAreCheckedAgainstTheEmailPattern) {
  struct Case {
    // UTF-16 units let the rows spell out invisible characters, such as the no-break space, by
    // their code.
    const char16_t* text;
    bool valid;
  };
  // The accepted form is one "@", no white space, and at least one character on each side of the
  // domain's last dot. So "user@.com" fails with nothing before that dot, and "user@example."
  // fails with nothing after it. The row with a final newline matters because "$" in Perl-style
  // patterns also matches just before one.
  const Case cases[] = {
      {u"user@example.com", true},
      {u"a@b.c", true},
      {u"a@.b.c", true},  // the part before the last dot only needs one character
      {u"User@Example.COM", true},
      {u"user@example", false},
      {u"user@example.", false},
      {u"user@.com", false},
      {u"@example.com", false},
      {u"user@@example.com", false},
      {u"us@er@example.com", false},
      {u"us er@example.com", false},
      {u"user@exa\u00A0mple.com", false},
      {u"user@example.com\u3000", false},
      {u"user@example.com\uFEFF", false},
      {u"user@example.com\n", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    // The check takes the text as it is and trims nothing, which is why a trailing ideographic
    // space is refused here. Trimming happens in the screen before the check.
    EXPECT_EQ(IosLoginScreenState::isEmailAddress(text), c.valid) << text.toStdString();
  }
}

TEST_F(LoginStateTest, ATypedAddressIsCheckedTrimmedAndRequestedAndKeyedInLowerCase) {
  open();
  ready(QStringLiteral("  User@Example.COM "));
  EXPECT_TRUE(screen->validEmail());
  EXPECT_EQ(look().buttons.front(), (IosLoginButton{A::send, "Get code", true, true}));

  act(screen->send());
  // send() asks for the current revisions first and requests the code after they match, both times
  // with the same address.
  EXPECT_EQ(bodyEmail("legal/status"), kEmail);
  EXPECT_EQ(bodyEmail("email/start"), kEmail);
  EXPECT_EQ(screen->codeEmail(), kEmail);
  EXPECT_TRUE(screen->sentNow());
  // The acceptance is recorded when the revisions match and kept for the later sign-in request.
  EXPECT_EQ(screen->legalInput(), NativeLegalInput{});
  EXPECT_EQ(view.codeFocus, 1);
  const IosLoginLook code = look();
  EXPECT_FALSE(code.emailStep);
  EXPECT_EQ(code.title, "Code from email");
  EXPECT_EQ(code.codeLine, "Sent to user@example.com");
  EXPECT_EQ(actions(), (std::vector<A>{A::verify, A::resend, A::changeEmail}));
  EXPECT_EQ(*button(A::verify), (IosLoginButton{A::verify, "Sign in", false, true}))
      << "an empty code field disables Sign in";
  EXPECT_EQ(*button(A::resend), (IosLoginButton{A::resend, "Resend in 01:00", false}));

  // Back on the e-mail step the field keeps its text, and the wait is that of the same address.
  screen->changeEmail();
  EXPECT_EQ(screen->emailText(), "  User@Example.COM ");
  // Going back withdraws the consent and the recorded acceptance together, so the next request
  // needs a new tick.
  EXPECT_FALSE(screen->consent());
  EXPECT_EQ(screen->legalInput(), std::nullopt);
  EXPECT_EQ(screen->remaining(), 60);
  screen->setConsent(true);
  // The address is valid and the box is ticked, so the running 60 s wait is what disables the
  // button.
  EXPECT_FALSE(button(A::send)->enabled);

  // Another address has no wait: Get code is enabled at once.
  screen->emailChanged(QStringLiteral("other@example.com"));
  screen->setConsent(true);
  EXPECT_EQ(screen->remaining(), 0);
  EXPECT_TRUE(button(A::send)->enabled);
  // The wait is found by the lower-case address, so a different spelling brings the same 60 s
  // back.
  screen->emailChanged(QStringLiteral("USER@example.com"));
  EXPECT_EQ(screen->remaining(), 60);
}

// Each request here lacks one condition: first the address is invalid with the box ticked, then it
// is valid with the box cleared by the edit. The methods are called directly, which shows that
// they refuse by themselves and do not rely on a disabled button.
TEST_F(LoginStateTest, AnInvalidAddressOrAMissingConsentRequestsNothing) {
  open();
  screen->emailChanged(QStringLiteral("user@example"));
  screen->setConsent(true);
  EXPECT_FALSE(button(A::send)->enabled);
  act(screen->send());
  screen->emailChanged(QStringLiteral("user@example.com"));
  EXPECT_FALSE(screen->consent());
  act(screen->emailSubmitted());
  EXPECT_TRUE(api->calls().empty());
  // The refusal is silent and leaves no error for the screen to show.
  EXPECT_EQ(screen->localError(), std::nullopt);
}

TEST_F(LoginStateTest, ARevisionMismatchAsksForAnUpdateOnceAndAnEditClearsIt) {
  // One differing revision is enough to stop the request, although the terms still match.
  api->next("legal/status", Json{{"dataRevision", "data-v19"},
                                 {"termsRevision", NativeLegalInput::kTermsRevision}});
  open();
  ready();
  act(screen->send());
  EXPECT_EQ(api->count("email/start"), 0) << "no code is requested";
  EXPECT_TRUE(screen->updateRequired());
  EXPECT_FALSE(screen->localBusy());
  EXPECT_EQ(screen->codeEmail(), std::nullopt);
  const IosLoginLook shown = look();
  EXPECT_EQ(shown.updateNotice, "Update QOX to continue");
  EXPECT_EQ(shown.errorNotice, std::nullopt) << "the same words are not shown twice";
  EXPECT_FALSE(button(A::send)->enabled);
  // Ticking the box again must not get past the notice, because the same build would still hold
  // the old revisions.
  screen->setConsent(false);
  screen->setConsent(true);
  EXPECT_FALSE(button(A::send)->enabled) << "still refused until the address is edited";

  // The new address is valid too, so it is the edit itself that lifts the refusal. It unticks the
  // box as well, hence the new tick below.
  screen->emailChanged(QStringLiteral("user@example.co"));
  EXPECT_FALSE(screen->updateRequired());
  EXPECT_FALSE(screen->consent());
  EXPECT_EQ(look().updateNotice, std::nullopt);
  EXPECT_EQ(look().errorNotice, std::nullopt);
  screen->setConsent(true);
  EXPECT_TRUE(button(A::send)->enabled);
}

// One refused code request and the screen it leads to. For rows that stay on the e-mail step,
// resend is not compared.
struct RefusalCase {
  // Also becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  ScriptedAccountApi::Outcome answer;
  // Where the screen ends and what it shows.
  bool codeStep;
  const char* error;
  // Seconds as displayed, which stop at 300 even when the service asks for more.
  std::int64_t remaining;
  const char* resend;  // the resend button on the code step
};

// Prints the row's name in test output in place of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LoginRefusalTest : public LoginStateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefusalTest, ACodeRequestRefusedShowsItsMessageAndItsWait) {
  const RefusalCase& c = GetParam();
  // Scripted for one call, so the first code request gets the refusal while the revision check
  // before it passes as usual.
  api->next("email/start", c.answer);
  open();
  ready();
  act(screen->send());
  EXPECT_EQ(screen->codeEmail().has_value(), c.codeStep);
  EXPECT_FALSE(screen->sentNow());
  EXPECT_FALSE(screen->localBusy());
  EXPECT_EQ(screen->remaining(), c.remaining);
  const IosLoginLook shown = look();
  EXPECT_EQ(shown.errorNotice, QString::fromUtf8(c.error));
  if (c.codeStep) {
    // This wording differs from "Sent to": the request was refused, so the screen does not claim
    // that an email is on its way.
    EXPECT_EQ(shown.codeLine, "Enter the code for user@example.com if the email has arrived");
    EXPECT_EQ(button(A::resend)->label, c.resend);
    EXPECT_EQ(button(A::resend)->enabled, c.remaining == 0);
  } else {
    EXPECT_TRUE(shown.emailStep);
    EXPECT_EQ(button(A::resend), std::nullopt) << "no countdown on the e-mail step";
    EXPECT_EQ(button(A::send)->enabled, c.remaining == 0);
  }
}

// A cooldown that names its wait opens the code step, since an earlier code may still arrive: 90 s
// reads "01:30". Without a wait it stays on the e-mail step, and so does a rate limit whatever its
// length, with 3600 s displayed as 300. Errors without a text of their own, such as server_error
// and the timeout, fall back to the general message.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginRefusalTest,
    ::testing::Values(
        RefusalCase{"cooldown_with_wait", ScriptedAccountApi::serviceError("email_cooldown", 90),
                    true, "No email? Wait for the timer to finish.", 90, "Resend in 01:30"},
        RefusalCase{"cooldown_without_wait", ScriptedAccountApi::serviceError("email_cooldown"),
                    false, "No email? Wait for the timer to finish.", 0, ""},
        RefusalCase{"rate_limited_long", ScriptedAccountApi::serviceError("rate_limited", 3600),
                    false, "No email? Wait for the timer to finish.", 300, ""},
        RefusalCase{"server_error", ScriptedAccountApi::serviceError("server_error", 0), false,
                    "Could not send the code", 0, ""},
        RefusalCase{"not_open", ScriptedAccountApi::serviceError("not_open", 0), false,
                    "Access is currently limited to testers", 0, ""},
        RefusalCase{"offline", ScriptedAccountApi::connectionFailure(), false,
                    "No internet connection", 0, ""},
        RefusalCase{"timeout", ScriptedAccountApi::timeout(), false, "Could not send the code", 0,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginStateTest, ALongWaitKeepsTheRequestRefusedUntilItsFullDeadline) {
  api->next("email/start", ScriptedAccountApi::serviceError("rate_limited", 3600));
  open();
  ready();
  act(screen->send());
  // The display is capped at 300 s but the deadline is not. At 3299 s there are 301 left, shown as
  // 300; at 3300 s exactly 300 are left; at 3301 s the display starts to fall, to 299.
  scheduler.advance(3299s);
  EXPECT_EQ(screen->remaining(), 300);
  scheduler.advance(1s);
  EXPECT_EQ(screen->remaining(), 300);
  scheduler.advance(1s);
  EXPECT_EQ(screen->remaining(), 299);
  act(screen->send());
  EXPECT_EQ(api->count("email/start"), 1) << "refused while waiting";
  // 3301 + 299 = 3600, the full wait the service asked for. The request is accepted from this
  // second on.
  scheduler.advance(299s);
  EXPECT_TRUE(button(A::send)->enabled);
  act(screen->send());
  EXPECT_EQ(api->count("email/start"), 2);
  EXPECT_TRUE(screen->codeEmail());
}

TEST_F(LoginStateTest, TheCountdownIsRedrawnEverySecondOnlyWhileShown) {
  api->next("email/start", Json{{"retryAfterSeconds", 300}});
  open();
  codeSent();
  EXPECT_EQ(button(A::resend)->label, "Resend in 05:00");
  // Taken after the send, whose own rebuilds would otherwise be counted with the ticks.
  int before = view.rebuilds;
  scheduler.advance(1s);
  EXPECT_EQ(view.rebuilds, before + 1);
  EXPECT_EQ(button(A::resend)->label, "Resend in 04:59");
  view.russian = true;
  // No rebuild is needed for this: the label is composed anew on each look().
  EXPECT_EQ(button(A::resend)->label, QString::fromUtf8("Повторно через 04:59"));
  view.russian = false;

  screen->setShown(false);
  EXPECT_FALSE(screen->ticking());
  // Read again after hiding, so a rebuild caused by hiding itself does not count against the quiet
  // 10 s.
  before = view.rebuilds;
  scheduler.advance(10s);
  EXPECT_EQ(view.rebuilds, before);
  screen->setShown(true);
  scheduler.advance(1s);
  EXPECT_EQ(view.rebuilds, before + 1);
  // The time spent hidden still counts: 1 + 10 + 1 = 12 s have passed, and 300 - 12 = 288 s is
  // 04:48.
  EXPECT_EQ(button(A::resend)->label, "Resend in 04:48");

  // Uses up the 288 s that remain, so the button changes from a countdown to an enabled resend.
  scheduler.advance(288s);
  EXPECT_EQ(*button(A::resend), (IosLoginButton{A::resend, "Send again", true}));
  // On the code step send() acts as the resend and takes the address the code was sent to.
  act(screen->send());
  EXPECT_EQ(bodyEmail("email/start", 1), kEmail) << "the resend goes to the code's address";
}

TEST_F(LoginStateTest, FiveDigitsAreRefusedWithoutAnyRequest) {
  open();
  codeSent();
  screen->codeChanged(QStringLiteral("12345"));
  // The button needs no more than a field that isn't empty. The length is checked in verify(),
  // which refuses five digits before any request and shows the text of a wrong code.
  EXPECT_TRUE(button(A::verify)->enabled);
  act(screen->verify());
  EXPECT_EQ(api->count("email/verify"), 0);
  EXPECT_EQ(look().errorNotice, "The code is incorrect");

  // Six digits are sent with the acceptance the revision check allowed.
  acceptCode();
  serveCatalog(kKey);
  screen->codeChanged(QStringLiteral("123456"));
  act(screen->verify());
  scheduler.advance(5s);
  ASSERT_EQ(api->count("email/verify"), 1);
  // Index 2 follows from the order of calls: the revision check, the code request, then this one.
  // The five refused digits left no call behind.
  const auto& verify = api->calls()[2];
  EXPECT_EQ((*verify.body)["code"], "123456");
  EXPECT_EQ((*verify.body)["legal"], NativeLegalInput{}.toJson());
  EXPECT_TRUE(state().access);
  EXPECT_EQ(screen->localError(), std::nullopt);
}

// This answer means that the acceptance no longer holds, so the code step, the tick and the
// recorded acceptance are dropped together while the message stays on the e-mail step.
TEST_F(LoginStateTest, ASignInAnsweredLegalRequiredGoesBackToTheEmailStep) {
  api->next("email/verify", ScriptedAccountApi::serviceError("legal_required"));
  open();
  codeSent();
  screen->codeChanged(QStringLiteral("123456"));
  act(screen->verify());
  EXPECT_EQ(screen->codeEmail(), std::nullopt);
  EXPECT_FALSE(screen->consent());
  EXPECT_EQ(screen->legalInput(), std::nullopt);
  const IosLoginLook shown = look();
  EXPECT_TRUE(shown.emailStep);
  EXPECT_EQ(shown.errorNotice, "Please review and accept the current consent and Terms.");
  EXPECT_FALSE(button(A::send)->enabled);

  // A code request answered the same way from the code step goes back as well.
  screen->emailChanged(QStringLiteral("other@example.com"));
  codeSent(QStringLiteral("other@example.com"));
  scheduler.advance(60s);
  // Set after codeSent(), which makes a code request of its own and would use up this answer.
  api->next("email/start", ScriptedAccountApi::serviceError("legal_required"));
  act(screen->send());
  EXPECT_EQ(screen->codeEmail(), std::nullopt);
  EXPECT_FALSE(screen->consent());
  EXPECT_EQ(look().errorNotice, "Please review and accept the current consent and Terms.");
}

TEST_F(LoginStateTest, TheAccountsErrorShowsUnlessTheScreenHasItsOwn) {
  signedIn();
  api->next("session", ScriptedAccountApi::serviceError("server_error"));
  perform(account().refresh());
  ASSERT_EQ(state().error, "server_error");
  // A refresh that times out replaces the earlier error with "access", the one this test expects
  // to see together with a retry button.
  api->next("session", ScriptedAccountApi::timeout());
  perform(account().refresh());
  ASSERT_EQ(state().error, "access");

  open();
  EXPECT_EQ(look().errorNotice, "Could not check access");
  ASSERT_NE(button(A::tryAgain), std::nullopt);
  EXPECT_EQ(button(A::tryAgain)->label, "Try again");
  // The refreshes above already made session calls, so the retry is measured against this count.
  const int sessions = api->count("session");
  api->next("session", accessJson());
  act(screen->run(A::tryAgain));
  scheduler.advance(5s);
  EXPECT_EQ(api->count("session"), sessions + 1);
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(button(A::tryAgain), std::nullopt);
}

// An error of the account state belongs to the address and the request it came from: another
// address, or a new code for the same one, starts clean, and the next failure shows again.
TEST_F(LoginStateTest, AnEarlierAddresssErrorStaysBehindWithIt) {
  const QString other = QStringLiteral("other@example.com");
  const QString tooMany = QStringLiteral("Too many attempts. Request a new code.");
  open();
  codeSent();
  api->next("email/verify", ScriptedAccountApi::serviceError("too_many_attempts"));
  screen->codeChanged(QStringLiteral("000000"));
  act(screen->verify());
  // The error lives in the account and not in the screen, so the screen has to decide for itself
  // when it stops being relevant.
  ASSERT_EQ(state().error, "too_many_attempts");
  EXPECT_EQ(look().errorNotice, tooMany);

  // Change email, another address, a code for it: its code step shows no earlier error.
  act(screen->run(A::changeEmail));
  EXPECT_EQ(look().errorNotice, std::nullopt);
  screen->emailChanged(other);
  codeSent(other);
  EXPECT_FALSE(look().emailStep);
  EXPECT_EQ(look().errorNotice, std::nullopt);
  EXPECT_EQ(screen->shownError(), std::nullopt);
  // Its own failure, the same code as before, shows.
  api->next("email/verify", ScriptedAccountApi::serviceError("too_many_attempts"));
  screen->codeChanged(QStringLiteral("111111"));
  act(screen->verify());
  // The code equals the one left behind with the first address. Hiding errors by comparing their
  // codes alone would wrongly hide this one.
  EXPECT_EQ(look().errorNotice, tooMany);

  // A new code for the same address leaves its error behind too.
  scheduler.advance(60s);
  act(screen->run(A::resend));
  // One for the first address, one for the other, and this resend.
  EXPECT_EQ(api->count("email/start"), 3);
  EXPECT_EQ(look().errorNotice, std::nullopt);
  // A failed request shows the screen's own error as ever.
  scheduler.advance(60s);
  api->next("email/start", ScriptedAccountApi::connectionFailure());
  act(screen->run(A::resend));
  EXPECT_EQ(look().errorNotice, "No internet connection");
}

TEST_F(LoginStateTest, AccountDeletedStaysWithTheSignInBeforeIt) {
  deletionPending();
  api->next("delete/status", Json{{"status", "deleted"}});
  perform(account().checkDeletion());
  ASSERT_TRUE(state().deleted);
  open();
  EXPECT_EQ(look().deletedNotice, "Account deleted");
  // Asking for a code starts a new sign-in, so the notice about the old account goes and does not
  // return with the e-mail step.
  codeSent(QStringLiteral("new@example.com"));
  EXPECT_EQ(look().deletedNotice, std::nullopt);
  act(screen->run(A::changeEmail));
  EXPECT_EQ(look().deletedNotice, std::nullopt);
}

TEST_F(LoginStateTest, BusyDisablesEverythingAndThePrimaryButtonAsksToWait) {
  // Stopping the first of the two requests leaves the screen busy for as long as the test needs.
  api->hold("legal/status");
  open();
  ready();
  launch(screen->send());
  settle();
  EXPECT_TRUE(screen->localBusy());
  const IosLoginLook waiting = look();
  EXPECT_FALSE(waiting.inputEnabled);
  EXPECT_EQ(waiting.buttons.front(), (IosLoginButton{A::send, "Please wait…", false, true}));
  view.russian = true;
  EXPECT_EQ(look().buttons.front().label, QString::fromUtf8("Подожди…"));
  screen->setConsent(false);
  EXPECT_TRUE(screen->consent()) << "the box does not change while busy";
  api->release("legal/status");
  settle();
  EXPECT_FALSE(screen->localBusy());
  // Releasing the revision check is enough: the same send() continues with the code request and
  // opens the code step.
  EXPECT_TRUE(screen->codeEmail());
}

TEST_F(LoginStateTest, AnAnswerForAClosedScreenChangesNothing) {
  api->hold("email/start");
  open();
  ready();
  launch(screen->send());
  settle();
  ASSERT_TRUE(api->holding("email/start"));
  // The coroutine is still suspended in its request at this point. When the answer resumes it, it
  // must notice that the screen is gone and touch none of its members.
  screen.reset();
  api->release("email/start");
  settle();
  EXPECT_EQ(api->count("email/start"), 1);
}

TEST_F(LoginStateTest, WithADeletionPendingTheOnlyButtonIsCheckAgain) {
  const std::string receipt = deletionPending();
  open();
  const IosLoginLook shown = look();
  EXPECT_EQ(shown.pendingNotice, "Deletion is in progress. Check the status later.");
  // Neither a code request nor a sign-in is offered while the deletion runs, whatever the address
  // field holds.
  EXPECT_EQ(shown.buttons, (std::vector<IosLoginButton>{{A::checkAgain, "Check again", true}}));
  api->next("delete/status", Json{{"status", "deleted"}});
  act(screen->run(A::checkAgain));
  scheduler.advance(5s);
  EXPECT_EQ(look().deletedNotice, "Account deleted");
  EXPECT_EQ(look().pendingNotice, std::nullopt);
  EXPECT_EQ(actions(), (std::vector<A>{A::send}));
}

// Signed in with an access that owes the acceptance, the screen in legal mode.
class LegalModeTest : public LoginStateTest {
 protected:
  // GoogleTest allows fatal assertions here but not in a constructor, and this setup needs one.
  // The sign-in has to be finished before the screen opens, since legal mode shows the account's
  // address.
  void SetUp() override {
    acceptCode(kToken, kKey, true);
    launch(account().signIn(kEmail, "123456", std::nullopt));
    scheduler.advance(5s);
    ASSERT_TRUE(state().access && state().access->legalRequired);
    open(true);
  }
  // Scripts the acceptance and the access read after it, which no longer owes anything. Call it
  // just before accepting, since these answers serve one call each.
  void accepted() {
    api->next("legal/accept", Json{{"legalReceipt", "receipt-1"}});
    api->next("session", accessJson(kKey, false));
    serveCatalog(kKey);
  }
};

TEST_F(LegalModeTest, TheAccountsAddressIsShownAndAcceptanceWaitsForTheBox) {
  EXPECT_EQ(screen->emailText(), kEmail);
  const IosLoginLook shown = look();
  EXPECT_TRUE(shown.emailStep);
  EXPECT_TRUE(shown.emailReadOnly);
  EXPECT_EQ(shown.title, "Sign in with email");
  EXPECT_EQ(shown.buttons,
            (std::vector<IosLoginButton>{{A::acceptCurrent, "Accept and continue", false, true},
                                         {A::signInAgain, "Sign in again", true}}));
  act(screen->emailSubmitted());
  EXPECT_EQ(api->count("legal/accept"), 0);

  screen->setConsent(true);
  EXPECT_TRUE(button(A::acceptCurrent)->enabled);
  accepted();
  // In legal mode submitting the address field accepts the documents; it does not ask for a code.
  act(screen->emailSubmitted());
  scheduler.advance(5s);
  // A single check for two submissions: the one without a tick stopped before this request too.
  EXPECT_EQ(api->count("legal/status"), 1);
  EXPECT_EQ(bodyEmail("legal/status"), kEmail);
  EXPECT_EQ(api->count("legal/accept"), 1);
  EXPECT_FALSE(state().access->legalRequired);
}

// A check that can't be made is no reason to block the acceptance here; an answer naming other
// revisions is.
TEST_F(LegalModeTest, AFailedRevisionCheckStillLetsTheAcceptanceProceed) {
  api->next("legal/status", ScriptedAccountApi::connectionFailure());
  screen->setConsent(true);
  accepted();
  act(screen->acceptCurrent());
  scheduler.advance(5s);
  EXPECT_EQ(api->count("legal/accept"), 1);
  EXPECT_FALSE(state().access->legalRequired);
}

TEST_F(LegalModeTest, NewerRevisionsStopTheAcceptance) {
  // This time the terms alone differ, which stops the acceptance just as a changed data revision
  // stops a code request.
  api->next("legal/status", Json{{"dataRevision", NativeLegalInput::kDataRevision},
                                 {"termsRevision", "terms-2027-01-01"}});
  screen->setConsent(true);
  act(screen->acceptCurrent());
  EXPECT_EQ(api->count("legal/accept"), 0);
  EXPECT_EQ(look().updateNotice, "Update QOX to continue");
}

TEST_F(LegalModeTest, SignInAgainDropsTheSession) {
  view.russian = true;
  EXPECT_EQ(button(A::signInAgain)->label, QString::fromUtf8("Войти заново"));
  EXPECT_EQ(button(A::acceptCurrent)->label, QString::fromUtf8("Принять и продолжить"));
  act(screen->run(A::signInAgain));
  scheduler.advance(5s);
  EXPECT_EQ(state().access, std::nullopt);
  EXPECT_EQ(state().error, std::nullopt);
}

}  // namespace
}  // namespace qox::app::testing
