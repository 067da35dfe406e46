/*
 * Runs the question about data consent end to end: confirmDataConsent is launched against the
 * container, the mounted shell shows the page at "/consent", and the way that page closes decides
 * the answer. The fixture builds the container with its own account and, on request, a store that
 * refuses writes. Order matters: the store flag and the preferences are set first, then the
 * container is rebuilt, and then makeShell builds a shell from that container's objects. The
 * remaining tests open the page by its route to check its texts, layout and privacy link.
 */
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config/legal_documents.h"
#include "app/container/container_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/features/consent/consent_gate.h"
#include "app/features/consent/consent_screen.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/link_stream.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/theme/qox_theme.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/language_pair.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/styled_label.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using core::SubscriptionPhase;

// Every write fails.
class RefusingPrefsStore final : public PrefsStore {
 public:
  // Reading works and reports that nothing is stored, so a failure in a test comes from writing
  // alone.
  QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
  QCoro::Task<> write(QString) override {
    throw std::runtime_error("disk full");
    // Unreachable, but it makes this function a coroutine: the exception is then kept in the task
    // and thrown where the task is awaited, not at the call itself.
    co_return;
  }
};

// The running app's shell over the container, with its real pages.
class ConsentTest : public ScreenTest {
 protected:
  ConsentTest() {
    // The lambda captures this, so it reads account and refusingStore when the overrides are
    // applied, not when the fixture is constructed.
    moreOverrides = [this](Overrides& overrides) {
      overrides.accountState = account;
      if (refusingStore) overrides.prefsStore = std::make_shared<RefusingPrefsStore>();
    };
    service->publish(snapshotOf(SubscriptionPhase::ready, twoLocations()));
  }

  // Call this after the last rebuild, because the shell is wired to the objects of the container
  // that exists at this moment. A test that needs a second shell deletes the first one itself.
  QoxApp* makeShell(QSize size = QSize(390, 720)) {
    AppContainer& c = ref();
    // The listener lambda below holds this stream by reference, so the stream has to live as long
    // as the shell may call that lambda.
    LinkStream& links = deepLinkStreamProvider(c);
    shell = new QoxApp(
        routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
        iosAccountEnabledProvider(c), shellAccount, entryProvider(c),
        [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
        pendingImportLinkProvider(c), lookupAppLocalizations,
        [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
    mount(shell, size);
    return shell;
  }
  Router& router() { return routerProvider(ref()); }
  // Paths from the bottom page to the top one: with the consent page over home this gives {"/",
  // "/consent"}.
  std::vector<std::string> stack() {
    std::vector<std::string> paths;
    for (const auto& page : router().view().get().stack) paths.emplace_back(page.path());
    return paths;
  }
  // Null when the current page is of another type. It needs a mounted shell.
  ConsentScreen* screen() { return qobject_cast<ConsentScreen*>(shell->presenter().currentPage()); }
  // Reads the preferences held in memory, not the store, so it can be true although the write was
  // refused.
  bool consent() { return userPrefsProvider(ref()).prefs().dataConsent(); }
  // Replaces the container, so it has to run before makeShell.
  void giveConsent() {
    core::UserPrefs::Changes changes;
    changes.dataConsent = true;
    rebuild(core::UserPrefs::defaults().copyWith(changes));
  }

  std::shared_ptr<SignedInAccount> account = std::make_shared<SignedInAccount>();
  // Takes effect at the next container build; changing it under a running shell does nothing to
  // the store already in use.
  bool refusingStore = false;
  RecordingAccount shellAccount{scheduler};
  QoxApp* shell = nullptr;
};

TEST_F(ConsentTest, AStoredConsentAnswersTrueWithoutAnyNavigation) {
  giveConsent();
  makeShell();
  // The whole router view is compared later, not just the location, so a change in the stack below
  // the top page would show too.
  const auto before = router().view().get();
  auto answer = launch(confirmDataConsent(ref()));
  settle();
  // The value means something only once the coroutine is done, hence the assertion that stops the
  // test first.
  ASSERT_TRUE(answer->done);
  EXPECT_TRUE(answer->value);
  EXPECT_EQ(router().view().get(), before);
}

TEST_F(ConsentTest, TheGateAnswersWithHowThePageClosed) {
  const struct {
    const char* what;
    // What closes the page: accept, decline, back (no result), other (a result not true).
    const char* close;
    bool refusingWrite;
    bool answer;
    // The flag in memory after the page closed. In the second case it is true even though the
    // store threw, and the gate still answers true: a failed write does not turn agreement into
    // refusal.
    bool stored;
  } cases[] = {
      {"agreeing", "accept", false, true, true},
      {"agreeing while the preferences cannot be written", "accept", true, true, true},
      {"declining", "decline", false, false, false},
      {"going back", "back", false, false, false},
      {"a result that is not true", "other", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    refusingStore = c.refusingWrite;
    // Clears the consent the case before may have given. With the flag still true the gate would
    // answer at once and no page would open.
    rebuild(core::UserPrefs::defaults());
    makeShell();
    ASSERT_EQ(stack(), std::vector<std::string>{"/"});
    auto answer = launch(confirmDataConsent(ref()));
    settle();
    EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/consent"}));
    ConsentScreen* page = screen();
    ASSERT_NE(page, nullptr);
    // A std::string, so that == below compares the characters and not the pointers.
    const std::string close = c.close;
    if (close == "accept") click(page->acceptButton());
    if (close == "decline") click(page->declineButton());
    if (close == "back") router().pop();
    // A result is present here but holds a string. The gate must not take just any result as
    // agreement.
    if (close == "other") router().pop(PageResult(std::string("yes")));
    settle();
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_EQ(consent(), c.stored);
    EXPECT_EQ(stack(), std::vector<std::string>{"/"});
    // With the refusing store in place the fixture's prefsStore is not the one written to, so its
    // text proves nothing in that case.
    if (c.stored && !c.refusingWrite) {
      EXPECT_TRUE(prefsStore->text.has_value());
    }
    // The shell uses objects of the current container, which the next round's rebuild replaces, so
    // it has to go first.
    delete shell;
    shell = nullptr;
  }
}

// One page can answer one caller. The second call gets false without stacking another page, and
// the first stays pending until the page closes.
TEST_F(ConsentTest, ASecondGateWhileTheConsentPageShowsAnswersFalseAtOnce) {
  makeShell();
  auto first = launch(confirmDataConsent(ref()));
  settle();
  ASSERT_EQ(router().location(), "/consent");
  auto second = launch(confirmDataConsent(ref()));
  settle();
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(second->value);
  EXPECT_EQ(stack(), (std::vector<std::string>{"/", "/consent"}));
  EXPECT_FALSE(first->done);
  click(screen()->acceptButton());
  settle();
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(first->value);
}

// Here go makes the consent page the whole stack and no gate is waiting. There is no page below to
// return to, so the buttons must lead to "/" themselves, and agreeing must be stored without a
// gate's help.
TEST_F(ConsentTest, AsTheFirstPageEitherAnswerGoesHome) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accept" : "decline");
    rebuild(core::UserPrefs::defaults());
    makeShell();
    router().go("/consent");
    settle();
    ASSERT_EQ(stack(), std::vector<std::string>{"/consent"});
    click(accept ? screen()->acceptButton() : screen()->declineButton());
    settle();
    EXPECT_EQ(stack(), std::vector<std::string>{"/"});
    EXPECT_EQ(consent(), accept);
    delete shell;
    shell = nullptr;
  }
}

TEST_F(ConsentTest, TheBallConnectsOnlyAfterTheUserAgrees) {
  makeShell();
  // Adapts the gate's plain bool to the optional<bool> that AskConsent returns.
  AskConsent ask = [this]() -> QCoro::Task<std::optional<bool>> {
    co_return co_await confirmDataConsent(ref());
  };
  // Declined: no connection, the flag stays false, and the next tap asks again.
  auto declined = launch([](HomeActions& actions, AskConsent a) -> QCoro::Task<bool> {
    // The actions and the callback come in as parameters, not captures: a coroutine frame keeps
    // its parameters, while the captures of this temporary lambda would be gone after the first
    // suspension.
    co_await actions.tapBall(std::move(a));
    co_return true;
  }(homeActionsProvider(ref()), ask));
  settle();
  ASSERT_EQ(router().location(), "/consent");
  click(screen()->declineButton());
  // Time moves on by a second before the count is read, so a start that came slightly late would
  // be noticed.
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(declined->done);
  EXPECT_FALSE(consent());
  EXPECT_EQ(engine->count("start"), 0);

  auto agreed = launch([](HomeActions& actions, AskConsent a) -> QCoro::Task<bool> {
    co_await actions.tapBall(std::move(a));
    co_return true;
  }(homeActionsProvider(ref()), ask));
  settle();
  ASSERT_EQ(router().location(), "/consent");
  click(screen()->acceptButton());
  // The count below must be exactly one after five seconds, so a repeated start within that time
  // fails the test as well.
  advance(std::chrono::seconds(5));
  EXPECT_TRUE(consent());
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(router().location(), "/");
}

TEST_F(ConsentTest, TheScreenSaysWhatIsProcessedInBothLanguages) {
  makeShell(QSize(390, 720));
  router().go("/consent");
  settle();
  // The texts are listed in the order in which the page returns them, since they are compared by
  // index.
  const struct {
    const char* language;
    const char* heading;
    std::vector<const char*> texts;
    const char* privacy;
    const char* accept;
    const char* decline;
  } cases[] = {
      {"en",
       "Before you connect",
       {"QOX encrypts your device’s traffic and sends it through our servers. To run the service "
        "we process:",
        "Your access key and a random ID of this device — to check your subscription and count "
        "devices.",
        "Traffic volume and subscription dates — for limits and renewal.",
        "Your IP address — our server sees it while you are connected; we don’t store it.",
        "We don’t record which sites you visit, and we never sell or share your data."},
       "Privacy policy",
       "Agree and continue",
       "Decline"},
      {"ru",
       "Перед подключением",
       {"QOX шифрует трафик устройства и направляет его через наши серверы. Для работы сервиса мы "
        "обрабатываем:",
        "Ключ доступа и случайный идентификатор этого устройства — чтобы проверять подписку и "
        "считать устройства.",
        "Объём трафика и срок подписки — для лимитов и продления.",
        "Твой IP-адрес — его видит наш сервер, пока VPN включён; мы его не сохраняем.",
        "Мы не записываем, какие сайты ты открываешь, и не продаём и не передаём твои данные."},
       "Политика конфиденциальности",
       "Согласен и продолжить",
       "Не согласен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    setLanguage(QString::fromLatin1(c.language));
    // Fetched again after the language switch, so the test does not depend on the same page object
    // surviving it.
    ConsentScreen* page = screen();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->heading()->text(), QString::fromUtf8(c.heading));
    const auto texts = page->texts();
    // Has to stop the test on a mismatch, because the loop indexes c.texts with the page's own
    // count.
    ASSERT_EQ(texts.size(), c.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i]->text(), QString::fromUtf8(c.texts[i])) << i;
    }
    ASSERT_NE(page->privacyLink(), nullptr);
    EXPECT_EQ(page->privacyLink()->text(), QString::fromUtf8(c.privacy));
    EXPECT_EQ(page->acceptButton()->text(), QString::fromUtf8(c.accept));
    EXPECT_EQ(page->declineButton()->text(), QString::fromUtf8(c.decline));
    EXPECT_EQ(page->languagePair()->currentCode(), QString::fromLatin1(c.language));
    EXPECT_EQ(page->wordmark()->productName(),
              QString::fromUtf8(QString::fromLatin1(c.language) == "ru" ? "КОХ" : "QOX"));
    // Whole from the smallest window to a wide one, without scrolling at the default size.
    expectWholeAtEverySize(QStringLiteral("consent"));
  }
}

TEST_F(ConsentTest, LayoutFollowsTheWindowWidth) {
  makeShell(QSize(360, 720));
  router().go("/consent");
  settle();
  // 360 is the last narrow width and 361 the first wide one. The column follows the window up to
  // 390 and then stops growing, so a 900 window leaves 510 to share, 255 on either side.
  const struct {
    int width;
    int buttonHeight;
    int columnWidth;
  } cases[] = {{320, 50, 320}, {360, 50, 360}, {361, 52, 361}, {390, 52, 390}, {900, 52, 390}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    resizeHost(QSize(c.width, 720));
    ConsentScreen* page = screen();
    EXPECT_EQ(page->narrow(), c.width <= 360);
    const QWidget* column = page->acceptButton()->parentWidget();
    EXPECT_EQ(column->width(), c.columnWidth);
    EXPECT_EQ(column->geometry().center().x(), page->rect().center().x());
    // Worked through: 320 - 2 * 16 = 288 when narrow, 361 - 2 * 24 = 313 just above the limit, and
    // 390 - 2 * 24 = 342 at the widest.
    for (QoxButton* button : {page->acceptButton(), page->declineButton()}) {
      EXPECT_EQ(button->height(), c.buttonHeight);
      // Across the full width of the column inside its insets.
      EXPECT_EQ(button->width(), column->width() - 2 * (page->narrow() ? 16 : 24));
    }
    EXPECT_EQ(page->acceptButton()->kind(), ButtonKind::filled);
    EXPECT_EQ(page->declineButton()->kind(), ButtonKind::text);
    EXPECT_LT(page->acceptButton()->y(), page->declineButton()->y());
    // The language pair at the top left; the body between it and the answers.
    EXPECT_LT(page->languagePair()->mapTo(page, QPoint()).y(),
              page->body()->mapTo(page, QPoint()).y());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so the body may
    // touch the button but not overlap it.
    EXPECT_LT(page->body()->geometry().bottom(), page->acceptButton()->y());
    EXPECT_GE(page->privacyLink()->height(), 44);
  }
  // The shortest window: the body scrolls, the answers stay in view.
  const int shortest = QoxApp::kMinimumSize.height();
  resizeHost(QSize(390, shortest));
  ConsentScreen* page = screen();
  // The mapped point lies one row below the button, so equality still means that the whole button
  // is inside the window.
  EXPECT_LE(page->declineButton()->mapTo(page, QPoint(0, page->declineButton()->height())).y(),
            shortest);
  screenshot(QStringLiteral("consent-short"));
}

TEST_F(ConsentTest, ThePrivacyPolicyOpensInTheBrowserAndIsLeftOutWithoutAnAddress) {
  makeShell();
  router().go("/consent");
  settle();
  // Guards the dereference of the same optional below.
  ASSERT_TRUE(privacyUrl().has_value());
  click(screen()->privacyLink());
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened.front(), *privacyUrl());
  EXPECT_EQ(router().location(), "/consent");

  // Built directly, without the shell, so that the address can be left out.
  ConsentScreen bare(ref(), {}, {}, std::nullopt);
  EXPECT_EQ(bare.privacyLink(), nullptr);
  // Searching by object name also catches a link that was created but is not returned by
  // privacyLink().
  EXPECT_EQ(bare.findChild<QoxButton*>(QStringLiteral("consent-privacy")), nullptr);
}

}  // namespace
}  // namespace qox::app::testing
