/*
 * Runs the whole app shell and follows one typed key from "/key" to "/", while the ball of the key
 * screen is passed on to the home screen. Shell and test take the router, the start-up state and
 * the entry notifier from one container, so the test can set the start and watch each phase of the
 * entry. The fixture's import sleeps, publishes a ready subscription and then reports success,
 * which sets off growth, hand-over, drop and reveal in that order.
 */
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/container/container_entries.h"
#include "app/features/entry/entry_drop_layer.h"
#include "app/features/home/orb_scene.h"
#include "app/features/key/key_field.h"
#include "app/features/key/key_orb.h"
#include "app/features/key/key_screen.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/link_stream.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/views/measured_views.h"
#include "app/views/qox_button.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::SubscriptionPhase;

// The running shell of a build without accounts: nothing stored, so the router shows "/key".
class KeyToHomeTest : public ScreenTest {
 protected:
  KeyToHomeTest() {
    BuildFlags flags;
    flags.iosAccountEnabled = false;
    buildFlags = flags;
    // The catalog of an accepted key is stored and shown.
    service->onImport = [this](QList<QUrl>) -> QCoro::Task<core::ImportOutcome> {
      // The delay leaves a moment in which the screen can be seen checking. The lambda's capture
      // is read again after the sleep, so onImport must stay in place until the import is through.
      co_await scheduler.sleep(300ms);
      // Published before the outcome is returned, so the catalog is there when the key screen
      // learns that the key was accepted.
      service->publish(snapshotOf(SubscriptionPhase::ready, twoLocations()));
      co_return core::ImportCommitted{};
    };
  }

  QoxApp* makeShell(QSize size = QSize(390, 720)) {
    AppContainer& c = ref();
    LinkStream& links = deepLinkStreamProvider(c);
    auto* shell = new QoxApp(
        routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
        iosAccountEnabledProvider(c), account, entryProvider(c),
        [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
        pendingImportLinkProvider(c), lookupAppLocalizations,
        [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
    mount(shell, size);
    return shell;
  }

  RecordingAccount account{scheduler};
};

TEST_F(KeyToHomeTest, AKeyEnteredByHandDropsItsBallIntoTheHomeBall) {
  // Without motion an accepted key cancels its entry at once and there is no drop to follow.
  setMotion(true);
  QoxApp* shell = makeShell();
  startupProvider(ref()).state().set(StartupState(StartupPhase::ready));
  ASSERT_EQ(routerProvider(ref()).location(), "/key");
  // A QPointer turns null when its widget is deleted, so the later check on it proves that the key
  // page outlived the change of route.
  QPointer<KeyScreen> screen = dynamic_cast<KeyScreen*>(shell->presenter().currentPage());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->objectName(), "page-key");

  std::vector<EntryPhase> phases;
  // Called for each new state, not just for a new phase. That is why growing is recorded twice:
  // when the growth begins, and when the ball's rectangle is added to the entry.
  core::Subscription watch = entryProvider(ref()).state().listen(
      [&phases](const EntryStatePtr& s) { phases.push_back(s->phase); });

  QTest::keyClicks(screen->field()->edit(), QStringLiteral("AbCdEfGh12345678"));
  click(screen->connectButton());
  EXPECT_EQ(screen->phase(), KeyScreen::Phase::checking);
  // One second in all: 300 ms for the import and about 550 ms for growth and rest, with the
  // remainder for the change of page.
  for (int i = 0; i < 10; ++i) advance(100ms);
  EXPECT_EQ(routerProvider(ref()).location(), "/");
  auto* layer = dynamic_cast<EntryDropLayer*>(shell->presenter().currentPage());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->objectName(), "page-home");
  for (int i = 0; i < 5; ++i) advance(50ms);
  ASSERT_EQ(entryProvider(ref()).current().phase, EntryPhase::dropping);
  ASSERT_TRUE(layer->startRect());
  // The home screen's own ball is the target.
  const std::optional<QRectF> homeBall = globalRectOf(QString::fromLatin1(entryHomeBallKey));
  ASSERT_TRUE(homeBall);
  // The ball is measured in the window and the layer keeps its target in its own coordinates. With
  // the layer 40 down the window, a ball at y 200 becomes 160.
  EXPECT_EQ(layer->endRect(),
            homeBall->translated(-QPointF(layer->mapTo(layer->window(), QPoint(0, 0)))));
  EXPECT_NE(layer->child()->findChild<OrbScene*>(), nullptr);
  // The key page stays drawn under the drop, its ball handed over.
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_TRUE(screen->orb()->ballHidden());
  screenshot(QStringLiteral("key-to-home-dropping"));
  for (int i = 0; i < 45; ++i) advance(100ms);
  // Then the home screen reveals itself and ends the entry.
  EXPECT_EQ(phases,
            (std::vector<EntryPhase>{EntryPhase::growing, EntryPhase::growing, EntryPhase::dropping,
                                     EntryPhase::revealing, EntryPhase::idle}));
  screenshot(QStringLiteral("key-to-home-revealed"));
}

}  // namespace
}  // namespace qox::app::testing
