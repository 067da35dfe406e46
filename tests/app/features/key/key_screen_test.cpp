/*
 * Drives a KeyScreen through typing, checking, refusal, acceptance and import links, with time and
 * drawn frames moved by hand. The fixture makes each import wait on a gate of its own, so a test
 * can look at the screen in mid-check and then choose the answer: enter() types and clicks
 * Connect, the import adds a gate to imports, and answer() resolves the newest one. What the
 * screen reports back lands in three counters, and the entry notifier is read from the same
 * container the screen was built with.
 */
#include "app/features/key/key_screen.h"
#include "app/routing/routing_entries.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "app/features/key/key_field.h"
#include "app/features/key/key_orb.h"
#include "app/routing/entry_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/views/contact_line.h"
#include "app/views/live_region.h"
#include "app/views/measured_views.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "app/views/telegram_button.h"
#include "core/manifest/manifest_urls.h"
#include "core/runtime/one_shot.h"
#include "tests/app/features/entry/manual_frame_clock.h"
#include "tests/app/state/debug_lines.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::SubscriptionPhase;

// Sixteen letters and digits pass the screen's own format check, so entering them starts an
// import. "Ab3_-x7" and "short" below do not get that far.
constexpr const char* kTypedKey = "AbCdEfGh12345678";
constexpr const char* kImportLink =
    "qox://import?manifest=https%3A%2F%2Fcatalog.qox.test%2Fapp%2FLinkKey987654321";

class KeyScreenTest : public ScreenTest {
 protected:
  KeyScreenTest() {
    // Every import waits for the test's answer.
    service->onImport = [this](QList<QUrl>) -> QCoro::Task<core::ImportOutcome> {
      // The gate has two holders: the coroutine's frame keeps it alive while the check waits, and
      // imports lets the test answer it.
      auto gate = std::make_shared<core::OneShot<core::ImportOutcome>>(scheduler);
      // Stored before the wait, so imports.size() counts the checks started, whether answered or
      // not.
      imports.push_back(gate);
      co_return co_await gate->wait();
    };
  }

  KeyScreen* mountKey(QSize size = QSize(390, 720)) {
    // The callbacks do nothing but count, so a test can tell the three ways out of the screen
    // apart and can also show that none was taken.
    screen = new KeyScreen(ref(),
                           {.onAccepted = [this] { ++accepted; },
                            .onNoAccess = [this] { ++noAccess; },
                            .onKeepCurrent = [this] { ++keptCurrent; }},
                           frames, QUrl(QStringLiteral("https://qox.test/terms/")),
                           QUrl(QStringLiteral("https://t.me/qox_support")));
    mount(screen, size);
    return screen;
  }

  // QLineEdit::setText swaps the whole text in one step and sends textChanged but not textEdited.
  // Tests about a user's edit send key events instead.
  void type(const QString& text) { screen->field()->edit()->setText(text); }
  void enter(const QString& text) {
    type(text);
    click(screen->connectButton());
    settle();
  }
  // Resolves the newest gate, which need not belong to the check the screen still cares about.
  // Tests use that to answer a check that was dropped.
  void answer(core::ImportOutcome outcome) {
    // back() on an empty vector is undefined, so the helper stops here. The ASSERT leaves this
    // function alone; the calling test runs on.
    ASSERT_FALSE(imports.empty());
    imports.back()->setValue(std::move(outcome));
    settle();
  }
  QString errorText() const { return screen->errorLine()->message(); }
  EntryNotifier& entry() { return entryProvider(ref()); }

  // Moving the scheduler on does not count as drawing: work that waits for a frame runs at
  // drawFrame(), and waiting() tells how much of it there is.
  std::shared_ptr<ManualFrameClock> frames = std::make_shared<ManualFrameClock>();
  std::vector<std::shared_ptr<core::OneShot<core::ImportOutcome>>> imports;
  // Null until mountKey() has run. The helpers above use it unchecked, so mounting comes first in
  // each test that calls them.
  KeyScreen* screen = nullptr;
  int accepted = 0;
  int noAccess = 0;
  int keptCurrent = 0;
};

// The catalog matters for the inactive phase: without one the screen reports no access, with one
// it calls the key invalid.
core::ImportOutcome refused(SubscriptionPhase phase, bool withCatalog = false) {
  return core::ImportRefused{snapshotOf(phase, withCatalog ? twoLocations() : nullptr)};
}

TEST_F(KeyScreenTest, WhatIsNoKeyIsRefusedInPlaceWithoutACheck) {
  mountKey();
  struct Case {
    const char* text;
    KeyErrorKind error;
    const char* shown;
  };
  // Blanks count as empty, just like no text at all. A plain catalog address is no key either,
  // even though its last part alone would pass.
  for (const Case& c :
       {Case{"   ", KeyErrorKind::empty, "Enter your access key"},
        Case{"", KeyErrorKind::empty, "Enter your access key"},
        Case{"Ab3_-x7", KeyErrorKind::invalid, "Invalid key. Check it and try again"},
        Case{"https://catalog.qox.test/app/AbCdEfGh12345678", KeyErrorKind::invalid,
             "Invalid key. Check it and try again"}}) {
    SCOPED_TRACE(c.text);
    enter(QString::fromUtf8(c.text));
    EXPECT_EQ(screen->error(), c.error);
    EXPECT_EQ(errorText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
    // Both kinds show a message, but the field itself is marked for an invalid key and stays
    // unmarked when it was merely empty.
    EXPECT_EQ(screen->field()->errorShown(), c.error == KeyErrorKind::invalid);
    EXPECT_TRUE(screen->connectButton()->isEnabled());
  }
  // Screen readers hear each error as it shows, and find the field by its hint.
  EXPECT_TRUE(announcer.texts().contains("Enter your access key"));
  EXPECT_TRUE(announcer.texts().contains("Invalid key. Check it and try again"));
  EXPECT_EQ(accessible(screen->field()->edit())->text(QAccessible::Name), "Paste your key");
  // Four clicks on Connect have gone by, and none may have reached the service.
  EXPECT_TRUE(imports.empty());
  EXPECT_TRUE(service->calls.empty());
}

TEST_F(KeyScreenTest, EachOutcomeOfTheCheckIsExplained) {
  // The pulse is an animation, so isAnimating() can be true during the check only with motion
  // switched on.
  setMotion(true);
  mountKey();
  struct Case {
    const char* name;
    // A function rather than an outcome, because the last case has to make the import throw
    // instead of returning a value.
    std::function<void()> answer;
    // Empty means that the screen goes back to idle without showing an error.
    std::optional<KeyErrorKind> error;
    const char* shown;
    const char* contactLead;  // null: the support button shows instead
    int noAccess;
  };
  // A single screen runs through all the cases, so each one also shows that Connect works again
  // after the outcome before it. The loading phase stands for a refusal with no text of its own,
  // which falls back to the service error.
  const Case cases[] = {
      {"superseded", [this] { answer(core::ImportSuperseded{}); }, std::nullopt, "", nullptr, 0},
      {"rejected", [this] { answer(refused(SubscriptionPhase::rejected)); }, KeyErrorKind::invalid,
       "Invalid key. Check it and try again", nullptr, 0},
      {"unreachable", [this] { answer(refused(SubscriptionPhase::unreachable)); },
       KeyErrorKind::service, "Key verification is unavailable.\nTry again later", "or contact us",
       0},
      {"device limit", [this] { answer(refused(SubscriptionPhase::deviceLimit)); },
       KeyErrorKind::limit, "Device limit reached", "Contact us", 0},
      {"another phase", [this] { answer(refused(SubscriptionPhase::loading)); },
       KeyErrorKind::service, "Key verification is unavailable.\nTry again later", "or contact us",
       0},
      {"inactive without a catalog", [this] { answer(refused(SubscriptionPhase::inactive)); },
       std::nullopt, "", nullptr, 1},
      {"inactive with a catalog", [this] { answer(refused(SubscriptionPhase::inactive, true)); },
       KeyErrorKind::invalid, "Invalid key. Check it and try again", nullptr, 0},
      {"import failed",
       [this] {
         // The gate throws inside the waiting coroutine, so the screen meets an exception where
         // the other cases give it an outcome.
         imports.back()->setError(std::make_exception_ptr(std::runtime_error("network down")));
         settle();
       },
       KeyErrorKind::service, "Key verification is unavailable.\nTry again later", "or contact us",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture and would otherwise carry the one call of the inactive
    // case into the next.
    noAccess = 0;
    enter(QString::fromLatin1(kTypedKey));
    ASSERT_EQ(screen->phase(), KeyScreen::Phase::checking);
    EXPECT_FALSE(screen->connectButton()->isEnabled());
    EXPECT_EQ(screen->connectButton()->text(), QString::fromUtf8("Checking your key…"));
    EXPECT_TRUE(accessible(screen->connectButton())->state().disabled);
    EXPECT_TRUE(screen->pulse().isAnimating());
    // Disabled while checking, but still in the primary colours.
    EXPECT_EQ(screen->connectButton()->backgroundColor(), qoxTheme().colorScheme.primary);
    EXPECT_EQ(screen->connectButton()->labelColor(), qoxTheme().colorScheme.onPrimary);
    c.answer();
    EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
    EXPECT_EQ(screen->error(), c.error);
    EXPECT_EQ(errorText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(noAccess, c.noAccess);
    EXPECT_TRUE(screen->connectButton()->isEnabled());
    EXPECT_EQ(screen->connectButton()->text(), "Connect");
    EXPECT_FALSE(screen->pulse().isAnimating());
    EXPECT_EQ(screen->ballScale(), KeyOrb::kIdleScale);
    // The contact line and the support button take turns: in each case exactly one of them is
    // visible.
    EXPECT_EQ(screen->contactLine()->isVisible(), c.contactLead != nullptr);
    EXPECT_EQ(screen->supportButton()->isVisible(), c.contactLead == nullptr);
    if (c.contactLead) {
      EXPECT_TRUE(screen->contactLine()->plainText().startsWith(QString::fromUtf8(c.contactLead)))
          << screen->contactLine()->plainText().toStdString();
    } else {
      // The error line keeps its room while no contact line shows.
      EXPECT_GE(screen->errorLine()->height(), 40);
    }
    // An entry begins with an accepted key, so a refused, superseded or failed check must leave
    // the notifier untouched.
    EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  }
  EXPECT_EQ(accepted, 0);
  // An access key is looked up under every built-in catalog base.
  EXPECT_EQ(service->importedUrls.back(), core::manifestUrlsForKey(QString::fromLatin1(kTypedKey)));
}

TEST_F(KeyScreenTest, AFailedCheckIsLoggedWithoutTheKey) {
  mountKey();
  // Collecting starts after mounting, so that the count of one below covers just this check.
  DebugLines debug;
  // Gives two spaces before the key and one after. The check still starts, and the key must be
  // found in the log text without those spaces.
  enter(QStringLiteral("  %1 ").arg(QString::fromLatin1(kTypedKey)));
  const QUrl url = core::manifestUrlsForKey(QString::fromLatin1(kTypedKey)).value(0);
  // The key goes into the message twice, through the address built from it and bare at the end, so
  // hiding one of the two would not be enough.
  imports.back()->setError(std::make_exception_ptr(std::runtime_error(
      "catalog: " + url.toString().toStdString() + " answered 502 for " + kTypedKey)));
  settle();
  ASSERT_EQ(debug.lines.size(), 1u);
  EXPECT_TRUE(debug.lines[0].startsWith("key: import failed: catalog: "))
      << debug.lines[0].toStdString();
  EXPECT_FALSE(debug.lines[0].contains(QString::fromLatin1(kTypedKey)))
      << debug.lines[0].toStdString();
  EXPECT_EQ(screen->error(), KeyErrorKind::service);
}

TEST_F(KeyScreenTest, EditingClearsAnInvalidKeyErrorAtOnceButNoOtherError) {
  mountKey();
  enter(QStringLiteral("short"));
  ASSERT_EQ(screen->error(), KeyErrorKind::invalid);
  ASSERT_TRUE(screen->field()->errorShown());
  EXPECT_NE(screen->field()->borderColor(), qoxTheme().colorScheme.outline);
  screenshot(QStringLiteral("key-invalid"));
  // The generation has to rise with an edit even though no check is running at this point.
  const std::int64_t before = screen->generation();
  QTest::keyClick(screen->field()->edit(), Qt::Key_X);
  EXPECT_FALSE(screen->error());
  EXPECT_FALSE(screen->field()->errorShown());
  EXPECT_EQ(errorText(), "");
  EXPECT_GT(screen->generation(), before);

  enter(QString::fromLatin1(kTypedKey));
  answer(refused(SubscriptionPhase::unreachable));
  // The same key press that cleared the invalid error leaves this one standing, since it does not
  // speak about the text in the field.
  QTest::keyClick(screen->field()->edit(), Qt::Key_X);
  EXPECT_EQ(screen->error(), KeyErrorKind::service);
}

TEST_F(KeyScreenTest, TheFieldsGoActionSubmits) {
  mountKey();
  type(QString::fromLatin1(kTypedKey));
  // Return makes a QLineEdit send returnPressed. Connect is not clicked here, so the one import
  // must come from the field.
  QTest::keyClick(screen->field()->edit(), Qt::Key_Return);
  settle();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::checking);
  // The check ends, so that no screen task is left waiting on it.
  answer(core::ImportSuperseded{});
  settle();
}

TEST_F(KeyScreenTest, AnEditDuringACheckReturnsTheScreenToIdleAndDropsThatCheck) {
  setMotion(true);
  mountKey();
  enter(QString::fromLatin1(kTypedKey));
  ASSERT_EQ(screen->phase(), KeyScreen::Phase::checking);
  advance(300ms);
  // The lower bound is strict because the ball rests at kPulseLow when nothing moves; being above
  // it shows that the pulse is running.
  EXPECT_GT(screen->ballScale(), KeyScreen::kPulseLow);
  EXPECT_LE(screen->ballScale(), KeyScreen::kPulseHigh);

  // No settle() follows: the screen must be idle again by the time the key event returns.
  QTest::keyClick(screen->field()->edit(), Qt::Key_Z);
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
  EXPECT_FALSE(screen->pulse().isAnimating());
  EXPECT_TRUE(screen->connectButton()->isEnabled());
  EXPECT_EQ(screen->connectButton()->text(), "Connect");

  // The old check's answer is dropped, even an accepted one.
  answer(core::ImportCommitted{});
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  EXPECT_EQ(accepted, 0);

  // A later Connect checks the edited key.
  click(screen->connectButton());
  settle();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::checking);
  // imports.back() is now the second gate, so this answer reaches the check of the edited key.
  answer(refused(SubscriptionPhase::rejected));
  EXPECT_EQ(screen->error(), KeyErrorKind::invalid);
}

TEST_F(KeyScreenTest, WithoutMotionAnAcceptedKeyGoesHomeInTheSameTurn) {
  mountKey();
  // The frame drawn next cancels this entry and uses up the screen's first-frame cancel. The
  // generation read below then counts the steps of the acceptance alone.
  entry().beginGrowing();
  frames->drawFrame();
  enter(QString::fromLatin1(kTypedKey));
  EXPECT_EQ(screen->ballScale(), KeyScreen::kPulseLow);
  const std::int64_t generation = entry().current().generation;
  const auto elapsed = scheduler.elapsed();
  // The gate is resolved directly and just the pending work is run. With the clock compared
  // afterwards, this shows that the way home needs no virtual time.
  imports.back()->setValue(core::ImportCommitted{});
  scheduler.runPending();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(scheduler.elapsed(), elapsed);
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::accepted);
  EXPECT_EQ(screen->ballScale(), 1.0);
  // Grown and cancelled: no drop, the home screen shows at once.
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  EXPECT_EQ(entry().current().generation, generation + 2);
  // Acceptance empties the field. That change of text must not pass for an edit, which would put
  // the screen back to idle.
  EXPECT_EQ(screen->field()->edit()->text(), "");
  EXPECT_TRUE(screen->field()->edit()->isReadOnly());
  EXPECT_FALSE(screen->connectButton()->isEnabled());
  EXPECT_EQ(screen->connectButton()->text(), "Key accepted");
  EXPECT_EQ(screen->announcement()->message(), "Key accepted");
  EXPECT_TRUE(announcer.texts().contains("Key accepted"));
  // The go action does nothing more.
  QTest::keyClick(screen->field()->edit(), Qt::Key_Return);
  settle();
  EXPECT_EQ(imports.size(), 1u);
}

TEST_F(KeyScreenTest, WithMotionTheBallGrowsRestsAndIsHandedToTheDrop) {
  setMotion(true);
  mountKey();
  // Takes the first-frame cancel out of the way. Left waiting, it would be counted by waiting()
  // below and would cancel the growing entry at the hand-over.
  frames->drawFrame();
  enter(QString::fromLatin1(kTypedKey));
  advance(100ms);
  // Growth has to start from the scale the pulse had reached, or the ball would jump when the
  // answer comes.
  const double pulsing = screen->ballScale();
  answer(core::ImportCommitted{});
  ASSERT_EQ(screen->phase(), KeyScreen::Phase::accepted);
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  const std::int64_t generation = entry().current().generation;
  EXPECT_NEAR(screen->ballScale(), pulsing, 0.002);

  // Grown within its 450 ms (and the frame that ends it).
  advance(470ms);
  EXPECT_EQ(screen->ballScale(), 1.0);
  EXPECT_EQ(accepted, 0);
  // 470 + 79 + 1 ms makes 550 ms since the answer: 450 ms of growth and then the rest. One
  // millisecond before that, no frame has been asked for yet.
  advance(79ms);
  EXPECT_EQ(frames->waiting(), 0);
  advance(1ms);
  // The pause is over; the hand-over waits for a drawn frame.
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(frames->waiting(), 1);
  // Measured before the frame is drawn, so it can be compared with the rectangle that the screen
  // hands over during that frame.
  const QRectF ball = *globalRectOf(QString::fromLatin1(KeyOrb::kKey));
  frames->drawFrame();
  settle();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  // The hand-over adds the ball's rectangle to the running entry and does not begin a new one.
  EXPECT_EQ(entry().current().generation, generation);
  EXPECT_EQ(entry().current().keyBall, ball);
  // At full scale the ball is 0.28 of a 300 wide scene, which is 84.
  EXPECT_NEAR(ball.width(), 0.28 * 300, 0.01);

  // The drop takes the ball over; the rest of the screen fades.
  entry().beginDropping();
  EXPECT_TRUE(screen->orb()->ballHidden());
  advance(150ms);
  EXPECT_GT(screen->fadeOpacity(), 0);
  EXPECT_LT(screen->fadeOpacity(), 1);
  advance(200ms);
  EXPECT_EQ(screen->fadeOpacity(), 0);
  // These two are the notifier's own steps, not the fixture's settle(). Once the entry is over,
  // the screen must stay faded and without its ball.
  entry().settle();
  entry().finish();
  EXPECT_EQ(screen->fadeOpacity(), 0);
  EXPECT_TRUE(screen->orb()->ballHidden());
}

TEST_F(KeyScreenTest, AnAcceptanceOvertakenByAnotherEntryDoesNotGoHome) {
  setMotion(true);
  mountKey();
  frames->drawFrame();
  enter(QString::fromLatin1(kTypedKey));
  answer(core::ImportCommitted{});
  advance(300ms);
  // At 300 ms the ball is still growing towards its 450 ms. The next 300 ms and the frame carry
  // the test past the moment of the hand-over, which must not happen.
  entry().cancel();
  advance(300ms);
  frames->drawFrame();
  settle();
  EXPECT_EQ(accepted, 0);
  EXPECT_FALSE(entry().current().keyBall);
}

TEST_F(KeyScreenTest, TheFirstFrameCancelsAnEntryInProgress) {
  mountKey();
  // Begun after mounting, so the drawn frame is what ends it.
  entry().beginGrowing();
  EXPECT_EQ(entry().current().phase, EntryPhase::growing);
  frames->drawFrame();
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
}

TEST_F(KeyScreenTest, AnImportLinkIsCheckedAtOnceWhenNoSubscriptionIsStored) {
  pendingImportLinkProvider(ref()).set(std::string(kImportLink));
  mountKey();
  EXPECT_EQ(screen->field()->edit()->text(), QString::fromLatin1(kImportLink));
  EXPECT_EQ(screen->field()->edit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(screen->replacing());
  EXPECT_FALSE(screen->notice()->isVisible());
  // Mounting fills in the link but starts nothing; the check waits for the first frame.
  EXPECT_TRUE(imports.empty());
  entry().beginGrowing();
  frames->drawFrame();
  settle();
  // The first frame cancels the entry first, then the link is checked.
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  ASSERT_EQ(imports.size(), 1u);
  // The link names its own address, so just that one is asked for, not a list built from the
  // catalog bases.
  EXPECT_EQ(service->importedUrls.back(),
            QList<QUrl>{QUrl(QStringLiteral("https://catalog.qox.test/app/LinkKey987654321"))});
  EXPECT_FALSE(pendingImportLinkProvider(ref()).get());
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::checking);

  // A link that arrives during the check drops it and is checked in its turn.
  const char* second =
      "qox://import?manifest=https%3A%2F%2Fcatalog.qox.test%2Fapp%2FSecondKey12345";
  // A mounted screen hears of the new link inside set(), so the next line can expect idle without
  // settling.
  pendingImportLinkProvider(ref()).set(std::string(second));
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
  EXPECT_EQ(screen->field()->edit()->text(), QString::fromLatin1(second));
  // The second check has not begun before a frame is drawn, so the newest gate is still the first
  // one and this acceptance goes to the dropped check.
  answer(core::ImportCommitted{});
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::idle);
  frames->drawFrame();
  settle();
  EXPECT_EQ(imports.size(), 2u);
  EXPECT_EQ(accepted, 0);
  // The second check ends too, so that no screen task is left waiting on it.
  answer(core::ImportSuperseded{});
  settle();
}

TEST_F(KeyScreenTest, AnImportLinkThatWouldReplaceTheStoredKeyWaitsForTheUser) {
  // A stored, ready subscription is what makes the link wait for a click instead of being checked
  // on the first frame.
  service->publish(snapshotOf(SubscriptionPhase::ready, twoLocations()));
  pendingImportLinkProvider(ref()).set(std::string(kImportLink));
  mountKey();
  EXPECT_TRUE(screen->replacing());
  EXPECT_TRUE(screen->notice()->isVisible());
  EXPECT_TRUE(screen->keepButton()->isVisible());
  EXPECT_EQ(screen->notice()->text(),
            "This key replaces your current one. Tap Connect to accept it.");
  frames->drawFrame();
  settle();
  EXPECT_TRUE(imports.empty());
  screenshot(QStringLiteral("key-replacing"));
  setLanguage(QStringLiteral("ru"));
  screenshot(QStringLiteral("key-replacing"));
  setLanguage(QStringLiteral("en"));

  click(screen->connectButton());
  settle();
  ASSERT_EQ(imports.size(), 1u);
  // Connect counts as consent: the notice goes as soon as the check starts, before its answer is
  // known.
  EXPECT_FALSE(screen->replacing());
  EXPECT_FALSE(screen->notice()->isVisible());
  answer(core::ImportSuperseded{});

  // Keep the current key instead.
  pendingImportLinkProvider(ref()).set(std::string(kImportLink));
  EXPECT_TRUE(screen->replacing());
  click(screen->keepButton());
  settle();
  EXPECT_EQ(keptCurrent, 1);
  EXPECT_FALSE(pendingImportLinkProvider(ref()).get());
  // Keeping the current key uses up the link without a check, so the count stays at the one import
  // from before.
  EXPECT_EQ(imports.size(), 1u);
}

TEST_F(KeyScreenTest, TheTermsAndSupportLinksOpenOutsideTheApp) {
  mountKey();
  click(screen->termsLink());
  click(screen->supportButton());
  ASSERT_EQ(opener->opened.size(), 2u);
  EXPECT_EQ(opener->opened[0], QUrl("https://qox.test/terms/"));
  EXPECT_EQ(opener->opened[1], QUrl("https://t.me/qox_support"));
  EXPECT_GE(screen->termsLink()->height(), 48);

  // Without addresses both links must be disabled. The fixture's screen member is not changed
  // here, so the checks below use the local pointer.
  auto* without = new KeyScreen(ref(), {}, frames, std::nullopt, std::nullopt);
  mount(without);
  EXPECT_FALSE(without->termsLink()->isEnabled());
  EXPECT_FALSE(without->supportButton()->isEnabled());
}

TEST_F(KeyScreenTest, TheScreenInBothLanguagesNarrowAndWide) {
  mountKey();
  struct Texts {
    const char* language;
    const char* heading;
    const char* hint;
    const char* connect;
    const char* limit;
    const char* lead;
  };
  for (const Texts& t : {Texts{"en", "Sign in with a key", "Paste your key", "Connect",
                               "Device limit reached", "Contact us"},
                         Texts{"ru", "Войти по ключу", "Вставь ключ", "Подключиться",
                               "Достигнут лимит устройств", "Напиши нам"}}) {
    SCOPED_TRACE(t.language);
    setLanguage(QString::fromLatin1(t.language));
    // Takes out the key left over from the language before, so that both rounds start from an
    // empty field.
    enter(QString());
    EXPECT_EQ(screen->heading()->text(), QString::fromUtf8(t.heading));
    EXPECT_EQ(screen->field()->edit()->placeholderText(), QString::fromUtf8(t.hint));
    EXPECT_EQ(screen->connectButton()->text(), QString::fromUtf8(t.connect));
    for (const int width : {320, 360, 800}) {
      resizeHost(QSize(width, 720));
      EXPECT_LE(screen->field()->width(), KeyScreen::kMaxWidth);
      // 360 still belongs to the narrow layout: at 320 and 360 the field is 52 high and the button
      // 50, at 800 they are 54 and 52.
      EXPECT_EQ(screen->field()->height(), width <= 360 ? 52 : 54);
      EXPECT_EQ(screen->connectButton()->height(), width <= 360 ? 50 : 52);
      // The terms link stays at the bottom, right-aligned in the column.
      const QRect terms = screen->termsLink()->geometry();
      EXPECT_GT(screen->termsLink()->mapTo(screen, QPoint(0, 0)).y(), 600);
      // QRect::topRight() lies at width - 1, while the field's edge is taken at its full width. A
      // link 100 wide gives 99, so aligned edges differ by 1, within the 2 allowed.
      EXPECT_NEAR(screen->termsLink()->mapTo(screen, terms.topRight() - terms.topLeft()).x(),
                  screen->field()->mapTo(screen, QPoint(screen->field()->width(), 0)).x(), 2);
    }
    resizeHost(QSize(390, 720));
    expectWholeAtEverySize(QStringLiteral("key-idle"));
    enter(QString::fromLatin1(kTypedKey));
    expectWholeAtEverySize(QStringLiteral("key-checking"));
    answer(refused(SubscriptionPhase::deviceLimit));
    EXPECT_EQ(errorText(), QString::fromUtf8(t.limit));
    EXPECT_TRUE(screen->contactLine()->plainText().startsWith(QString::fromUtf8(t.lead)));
    expectWholeAtEverySize(QStringLiteral("key-limit"));
    enter(QString::fromLatin1(kTypedKey));
    answer(refused(SubscriptionPhase::unreachable));
    expectWholeAtEverySize(QStringLiteral("key-service"));
  }
  // A short window scrolls the body.
  resizeHost(QSize(360, 480));
  screenshot(QStringLiteral("key-short"));
}

}  // namespace
}  // namespace qox::app::testing
