/*
 * Checks the dialog that changes the access key, from asking for an emailed code to the outcome.
 * SetUp() signs in and gives standing answers, which a test overrides for one call; open() shows
 * the dialog in the overlay layer and onCodeStep() takes it as far as the code field. Confirming
 * then leads to closing, an error on the code step, or a checking view that asks the service
 * again. `closed` tells whether the overlay has gone, and countdowns run on virtual time.
 */
#include "app/features/account/ios_rotate_dialog.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "app/account/ios_account_controller.h"
#include "app/features/account/code_field.h"
#include "app/views/live_region.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/features/account/account_screen_fixture.h"
#include "tests/support/qt_printers.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

// A key-operation reply echoing the id the confirmation or the check carried; "completed"
// carries the access of `key`.
ScriptedAccountApi::Responder operation(const std::string& state, const char* key = nullptr) {
  // Answers with the id found in the request itself, since the test doesn't know it beforehand.
  // The lambda keeps the pointer `key`, not its text, so the text must live until the reply is
  // made; callers pass the fixture's constants. Access is added whenever a key is given, whatever
  // the state.
  return [=](const ScriptedAccountApi::Call& call) -> ScriptedAccountApi::Outcome {
    std::string id;
    if (call.body) {
      id = (*call.body)["operationId"].get<std::string>();
    } else {
      // The marker is 12 characters long, so from a path ending in operationId=ab this takes "ab".
      // It reads to the end of the path, so the id must be the last parameter.
      id = call.path.mid(call.path.indexOf(QStringLiteral("operationId=")) + 12).toStdString();
    }
    Json reply{{"state", state}, {"operationId", id}};
    if (key) reply["access"] = AccountFixture::accessJson(key);
    return reply;
  };
}

class IosRotateDialogTest : public AccountScreenTest {
 public:
  void SetUp() override {
    signedIn();
    // The service holds no key change and sends codes when asked.
    api->answer("key/rotate/status", Json{{"state", "not_found"}});
    api->answer("key/start", Json::object());
  }

  IosRotateDialog* open(QSize window = QSize(390, 720)) {
    // The page under the dialog is mounted once, and a second open() in the same test reuses it.
    if (!_page) _page = mount(new QWidget, window);
    resizeHost(window);
    // Qualified, because the fixture has its own launch(), which would hide the free function. The
    // returned object's `done` becomes true when the overlay closes; a new open() replaces the
    // object, so `closed` speaks of the latest dialog.
    closed = qox::app::testing::launch(overlays().show([this](const OverlayHost::Handle& handle) {
      return new IosRotateDialog(*container, [handle] { handle.close(true); });
    }));
    settleUi();
    return topOverlay<IosRotateDialog>();
  }

  // Opens the dialog and asks for a code successfully: the code step.
  IosRotateDialog* onCodeStep() {
    IosRotateDialog* dialog = open();
    click(dialog->primaryButton());
    EXPECT_TRUE(dialog->codeSent());
    return dialog;
  }

  void type(IosRotateDialog& dialog, const QString& text) {
    // Key presses pass through the edit's input handling, which setting the text directly could
    // skip.
    QTest::keyClicks(dialog.codeField()->edit(), text);
  }

  static QString errorOf(const IosRotateDialog& dialog) {
    // Visibility decides: a hidden line reads as no error, whatever message it holds.
    return dialog.errorLine()->isVisible() ? dialog.errorLine()->message() : QString();
  }

  // The code of the last confirmation sent.
  std::optional<std::string> sentCode() const {
    // Goes from the newest call back. An empty code comes out as an empty string, which is
    // different from nullopt, no confirmation sent; the case with an empty code relies on that.
    for (auto it = api->calls().rbegin(); it != api->calls().rend(); ++it) {
      if (it->path == "key/rotate" && it->body) return (*it->body)["code"].get<std::string>();
    }
    return std::nullopt;
  }

  std::shared_ptr<Awaited<OverlayResult>> closed;
  QWidget* _page = nullptr;
};

TEST_F(IosRotateDialogTest, AFreshDialogAsksForACode) {
  IosRotateDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "Change key");
  EXPECT_EQ(dialog->bodyLabel()->text(),
            "The new key will stay linked to your email.\n\nThe old key will stop working on every "
            "device. Confirm the change using the email code.");
  EXPECT_EQ(dialog->codeField(), nullptr);
  EXPECT_EQ(dialog->primaryButton()->text(), "Get code");
  EXPECT_TRUE(dialog->primaryButton()->isEnabled());
  ASSERT_NE(dialog->secondaryButton(), nullptr);
  EXPECT_EQ(dialog->secondaryButton()->text(), "Cancel");
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-start"));

  click(dialog->secondaryButton());
  EXPECT_TRUE(closed->done);
  EXPECT_EQ(api->count("key/start"), 0);
}

// The minute runs on virtual time: 01:00 at first, 00:59 after one second, and at 0 the button
// becomes "Send again". On this step the button stays at 0, unlike before a code was sent, where
// it goes.
TEST_F(IosRotateDialogTest, ASentCodeOpensTheCodeStepAndTheResendCountsDownFromAMinute) {
  IosRotateDialog* dialog = onCodeStep();
  EXPECT_EQ(api->count("key/start"), 1);
  ASSERT_NE(dialog->codeField(), nullptr);
  EXPECT_TRUE(dialog->codeField()->isVisible());
  EXPECT_TRUE(dialog->codeField()->edit()->hasFocus());
  EXPECT_EQ(dialog->bodyLabel()->text(),
            "Enter the email code. Once confirmed, the old key will stop working on every device.");
  EXPECT_EQ(dialog->primaryButton()->text(), "Confirm");
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 01:00");
  EXPECT_FALSE(dialog->resendButton()->isEnabled());
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-code"));

  advanceUi(1s);
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 00:59");
  advanceUi(59s);
  EXPECT_EQ(dialog->resendButton()->text(), "Send again");
  EXPECT_TRUE(dialog->resendButton()->isEnabled());

  // A code asked for again clears the field and waits another minute.
  type(*dialog, "12");
  click(dialog->resendButton());
  EXPECT_EQ(api->count("key/start"), 2);
  EXPECT_EQ(dialog->codeField()->text(), "");
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 01:00");
}

// The service's 120 s wait shows as 02:00, and after 119 s there is 00:01 left. The code step
// isn't reached: the field exists by then but stays hidden, whereas a fresh dialog has none.
TEST_F(IosRotateDialogTest, ARefusedCodeRequestWaitsOutTheServicesRetryAfter) {
  api->next("key/start", ScriptedAccountApi::serviceError("rate_limited", 120));
  IosRotateDialog* dialog = open();
  click(dialog->primaryButton());
  EXPECT_FALSE(dialog->codeSent());
  EXPECT_EQ(errorOf(*dialog), "Could not send the code");
  EXPECT_TRUE(announcer.texts().contains("Could not send the code"));
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());
  ASSERT_NE(dialog->resendButton(), nullptr);
  EXPECT_FALSE(dialog->codeField()->isVisible()) << "no field before the code step";
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 02:00");
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-retry-after"));

  advanceUi(119s);
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 00:01");
  advanceUi(1s);
  EXPECT_EQ(dialog->resendButton(), nullptr) << "the button row goes at 0";
  EXPECT_TRUE(dialog->primaryButton()->isEnabled());
  EXPECT_EQ(dialog->primaryButton()->text(), "Get code");
}

// The service asks for 3600 s, and the dialog counts from 300 s, shown as 05:00.
TEST_F(IosRotateDialogTest, TheWaitShownIsCappedAtFiveMinutes) {
  api->next("key/start", ScriptedAccountApi::serviceError("rate_limited", 3600));
  IosRotateDialog* dialog = open();
  click(dialog->primaryButton());
  EXPECT_EQ(dialog->remaining(), 300);
  EXPECT_EQ(dialog->resendButton()->text(), "Resend in 05:00");
}

// What a confirmation comes to, by the account's answer.
struct Confirmation {
  const char* name;
  QString typed;
  // Scripts the account's answer; runs before Confirm is pressed.
  std::function<void(IosRotateDialogTest&, AccountFixture&)> script;
  QString error;                    // the error line after it; empty for none
  bool codeStep;                    // still on the code step, with the code kept
  bool checking;                    // the checking view
  bool closes;                      // the change is complete
  std::optional<std::string> sent;  // the code the service got; none when nothing was sent
};

class IosRotateConfirmationTest : public IosRotateDialogTest,
                                  public ::testing::WithParamInterface<Confirmation> {};

// Refusals of the code share one error text, while a failed change and a refusal with nothing sent
// share another. The script's two arguments are the same test object, seen as two types.
const Confirmation kConfirmations[] = {
    {"completed", "654321",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.serveCatalog(AccountFixture::kOtherKey);
       f.api->nextWith("key/rotate", operation("completed", AccountFixture::kOtherKey));
     },
     "", false, false, true, "654321"},
    {"a wrong code keeps the code step and the code", "111111",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.api->next("key/rotate", ScriptedAccountApi::serviceError("code_invalid"));
     },
     "Could not change the key. Check the code or refresh access.", true, false, false, "111111"},
    {"an expired code reads as a wrong one", "222222",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.api->next("key/rotate", ScriptedAccountApi::serviceError("code_expired"));
     },
     "Could not change the key. Check the code or refresh access.", true, false, false, "222222"},
    {"a failed change", "333333",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.api->nextWith("key/rotate", operation("failed"));
     },
     "Could not change the key. Try again.", true, false, false, "333333"},
    {"answered as pending", "444444",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.api->nextWith("key/rotate", operation("pending"));
     },
     "", false, true, false, "444444"},
    {"an empty code is sent as it is", "",
     [](IosRotateDialogTest&, AccountFixture& f) {
       f.api->next("key/rotate", ScriptedAccountApi::serviceError("code_invalid"));
     },
     "Could not change the key. Check the code or refresh access.", true, false, false, ""},
    {"refused by the guard while another account operation runs", "555555",
     [](IosRotateDialogTest&, AccountFixture& f) {
       // The held refresh keeps the account busy, so the confirmation is turned down before a
       // request is made.
       f.api->hold("session");
       f.api->next("session", AccountFixture::accessJson());
       f.launch(f.account().refresh());
       f.settle();
       ASSERT_TRUE(f.state().busy);
     },
     "Could not change the key. Try again.", true, false, false, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, IosRotateConfirmationTest, ::testing::ValuesIn(kConfirmations),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in such a name, so
                           // spaces are dropped: "a failed change" becomes afailedchange. Two
                           // cases must not come out alike, as the names have to be unique.
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             // The cast keeps the argument of isalnum() in its allowed range where
                             // char is signed.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// Types and confirms a code, then checks the parts of the dialog that the case names. The script
// runs after the code step is reached, so that what it queues or holds meets the confirmation and
// not the request for a code.
TEST_P(IosRotateConfirmationTest, ShowsTheOutcomeOfTheChange) {
  const Confirmation& c = GetParam();
  IosRotateDialog* dialog = onCodeStep();
  type(*dialog, c.typed);
  EXPECT_TRUE(dialog->primaryButton()->isEnabled()) << "Confirm is enabled whatever was typed";
  c.script(*this, *this);
  // Taken before the click, so that a case with nothing sent shows as an unchanged count.
  const int confirmationsBefore = api->count("key/rotate");
  click(dialog->primaryButton());
  advanceUi(5s);

  EXPECT_EQ(closed->done, c.closes);
  if (c.sent) {
    EXPECT_EQ(sentCode(), c.sent);
  } else {
    EXPECT_EQ(api->count("key/rotate"), confirmationsBefore) << "nothing was sent";
  }
  if (c.closes) {
    EXPECT_EQ(state().access->key, kOtherKey);
    // The dialog has closed, so its pointer must not be used below.
    return;
  }
  ASSERT_EQ(topOverlay<IosRotateDialog>(), dialog);
  EXPECT_EQ(errorOf(*dialog), c.error);
  // The error line under the field.
  if (std::string_view(c.name).starts_with("a wrong code")) {
    // Checked at the different sizes for one case, which has the longer of the two error texts.
    expectWholeAtEverySize(QStringLiteral("rotate-dialog-refused"));
  }
  if (c.codeStep) {
    EXPECT_EQ(dialog->titleLabel()->text(), "Change key");
    EXPECT_EQ(dialog->primaryButton()->text(), "Confirm");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    ASSERT_NE(dialog->codeField(), nullptr);
    EXPECT_EQ(dialog->codeField()->text(), c.typed);
    EXPECT_TRUE(dialog->codeField()->isEnabled());
  }
  if (c.checking) {
    EXPECT_EQ(dialog->titleLabel()->text(), "Checking key change");
    EXPECT_EQ(dialog->primaryButton()->text(), "Check again");
    EXPECT_EQ(dialog->secondaryButton(), nullptr);
    EXPECT_FALSE(dialog->bodyLabel()->isVisible());
  }
  // The guard case still holds the refresh; it is released so that the refresh can end inside the
  // test.
  if (api->holding("session")) {
    api->release("session");
    advanceUi(5s);
  }
}

// Both turns reach the checking view through a pending reply, then ask again. Completion closes
// the dialog; failure returns it to the first step, where a new code is needed, and Cancel then
// closes it, so that no overlay is left for the next turn.
TEST_F(IosRotateDialogTest, CheckingAPendingChangeClosesOnCompletionOrStartsOverOnFailure) {
  const struct {
    const char* name;
    const char* state;
    bool closes;
  } cases[] = {{"completed", "completed", true}, {"failed", "failed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IosRotateDialog* dialog = onCodeStep();
    type(*dialog, "654321");
    api->nextWith("key/rotate", operation("pending"));
    click(dialog->primaryButton());
    advanceUi(5s);
    ASSERT_EQ(dialog->titleLabel()->text(), "Checking key change");
    expectWholeAtEverySize(QStringLiteral("rotate-dialog-checking"));

    serveCatalog(kOtherKey);
    // The failed reply carries an access too, so the outcome has to follow from the state and not
    // from the access being there.
    api->nextWith("key/rotate/status", operation(c.state, kOtherKey));
    click(dialog->primaryButton());
    advanceUi(5s);
    EXPECT_EQ(closed->done, c.closes);
    if (!c.closes) {
      EXPECT_EQ(dialog->titleLabel()->text(), "Change key");
      EXPECT_FALSE(dialog->codeSent());
      EXPECT_EQ(dialog->primaryButton()->text(), "Get code");
      EXPECT_EQ(errorOf(*dialog), "Could not change the key. Try again.");
      click(dialog->secondaryButton());
    }
    EXPECT_EQ(topOverlay<IosRotateDialog>(), nullptr);
  }
}

// Escape closes the dialog even while its buttons are disabled. The confirmation already sent
// still ends in the account's state, so the error is found there, while the closed dialog must
// take no notice of it.
TEST_F(IosRotateDialogTest, AResultAfterTheDialogClosedChangesNothing) {
  IosRotateDialog* dialog = onCodeStep();
  type(*dialog, "654321");
  api->hold("key/rotate");
  api->next("key/rotate", ScriptedAccountApi::serviceError("code_invalid"));
  click(dialog->primaryButton());
  EXPECT_FALSE(dialog->primaryButton()->isEnabled()) << "busy";
  EXPECT_FALSE(dialog->secondaryButton()->isEnabled());
  QTest::keyClick(dialog, Qt::Key_Escape);
  settleUi();
  EXPECT_TRUE(closed->done);
  api->release("key/rotate");
  advanceUi(5s);
  EXPECT_EQ(state().error, "code_invalid");

  // Reopened, the dialog starts over, with "Get code" enabled.
  IosRotateDialog* again = open();
  EXPECT_FALSE(again->codeSent());
  EXPECT_TRUE(again->primaryButton()->isEnabled());
  // The error that the late result left in the account's state must not show in a new dialog.
  EXPECT_EQ(errorOf(*again), "");
}

// Russian is set before the dialog opens, and the texts are followed from the first step to a
// refused code.
TEST_F(IosRotateDialogTest, SpeaksRussian) {
  setLanguage(QStringLiteral("ru"));
  IosRotateDialog* dialog = open();
  EXPECT_EQ(dialog->titleLabel()->text(), QString::fromUtf8("Сменить ключ"));
  EXPECT_EQ(dialog->primaryButton()->text(), QString::fromUtf8("Получить код"));
  EXPECT_EQ(dialog->secondaryButton()->text(), QString::fromUtf8("Отмена"));
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-start"));
  click(dialog->primaryButton());
  EXPECT_EQ(dialog->primaryButton()->text(), QString::fromUtf8("Подтвердить"));
  EXPECT_EQ(dialog->resendButton()->text(), QString::fromUtf8("Повторно через 01:00"));
  EXPECT_EQ(dialog->codeField()->caption()->text(), QString::fromUtf8("Код"));
  type(*dialog, "12ab34");
  EXPECT_EQ(dialog->codeField()->text(), "1234") << "digits only";
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-code"));
  api->next("key/rotate", ScriptedAccountApi::serviceError("code_invalid"));
  click(dialog->primaryButton());
  advanceUi(5s);
  EXPECT_EQ(errorOf(*dialog),
            QString::fromUtf8("Не удалось сменить ключ. Проверь код или обнови доступ."));
  expectWholeAtEverySize(QStringLiteral("rotate-dialog-refused"));
}

}  // namespace
}  // namespace qox::app::testing
