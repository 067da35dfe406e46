/*
 * Checks how start-up progress is computed and how the loading screen plays it out on a virtual
 * clock. Progress comes from two sources, a floor that runs for 1.2 s and the start-up phase, and
 * 100 % needs both to be through. Then the ball docks, the picture holds and fades, and onDone is
 * called once. The last fixture puts the screen into the running shell, where that call leads from
 * "/loading" to "/".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numbers>
#include <vector>

#include "app/container/container_entries.h"
#include "app/features/loading/loading_screen.h"
#include "app/features/loading/startup_scene.h"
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
#include "app/views/qox_wordmark.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::Duration;

// The larger of the floor and the phase's share wins, the shares being 0, 0.25, 0.5 and 0.75 from
// prefs to engine. In manifest a floor of 0.3 gives 0.5, and a floor of 0.6 gives 0.6. Until the
// floor is 1 and the phase is ready, 0.99 is the top.
TEST(LoadingProgressTest, FollowsTheFloorAndThePhaseAndShowsAHundredOnlyWhenBothAreThrough) {
  struct Case {
    double floor;
    StartupPhase phase;
    double progress;
    int percent;
  };
  for (const Case c : std::vector<Case>{
           {0, StartupPhase::prefs, 0, 0},
           {0.1, StartupPhase::prefs, 0.1, 10},
           {0.1, StartupPhase::cache, 0.25, 25},
           {0.3, StartupPhase::manifest, 0.5, 50},
           {0.6, StartupPhase::manifest, 0.6, 60},
           {0.25, StartupPhase::engine, 0.75, 75},
           {0.9, StartupPhase::engine, 0.9, 90},
           // Ready before the floor has run, or the floor run before start-up is ready: 99.
           {0, StartupPhase::ready, 0.99, 99},
           {0.5, StartupPhase::ready, 0.99, 99},
           {1, StartupPhase::engine, 0.99, 99},
           {1, StartupPhase::prefs, 0.99, 99},
           {1, StartupPhase::ready, 1, 100},
       }) {
    const double p = LoadingScreen::progressFor(c.floor, c.phase);
    EXPECT_DOUBLE_EQ(p, c.progress) << c.floor << " " << startupPhaseName(c.phase);
    EXPECT_EQ(LoadingScreen::percentFor(p), c.percent)
        << c.floor << " " << startupPhaseName(c.phase);
  }
  // Rounded down, not to the nearest.
  EXPECT_EQ(LoadingScreen::percentFor(0.589), 58);
  // In doubles 0.29 * 100 comes out just under 29, so cutting off the fraction alone would give
  // 28.
  EXPECT_EQ(LoadingScreen::percentFor(0.29), 29);
}

TEST(LoadingProgressTest, DockCurveAndPercentOpacity) {
  struct Curve {
    double t;
    double eased;
  };
  // The curve is 3t² - 2t³ with t held between 0 and 1. For 0.25 that is 0.1875 - 0.03125 =
  // 0.15625.
  for (const Curve c : std::vector<Curve>{
           {-1, 0}, {0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1, 1}, {2, 1}}) {
    EXPECT_DOUBLE_EQ(Smoothstep::transform(c.t), c.eased) << c.t;
  }
  struct Fade {
    double dock;
    bool motion;
    double opacity;
  };
  // With motion the opacity is 1 - 4 * dock, never below 0: at 0.125 it is 0.5, and from 0.25 on
  // it is gone. Without motion the percentage stays in full view.
  for (const Fade f : std::vector<Fade>{{0, true, 1},
                                        {0.125, true, 0.5},
                                        {0.25, true, 0},
                                        {0.8, true, 0},
                                        {0, false, 1},
                                        {1, false, 1}}) {
    EXPECT_DOUBLE_EQ(LoadingScreen::percentOpacityFor(f.dock, f.motion), f.opacity)
        << f.dock << " " << f.motion;
  }
}

class LoadingScreenTest : public ScreenTest {
 protected:
  // The screen, mounted, counting every call of its onDone (the count outlives the fixture's
  // own members, which go before the kit winds time on at its end).
  LoadingScreen* open(QSize size = QSize(390, 720)) {
    auto* screen = new LoadingScreen(ref(), [count = done] { ++*count; });
    mount(screen, size);
    return screen;
  }
  // Writes the start-up state straight into the notifier, so a test can jump to any phase without
  // going through those before it.
  void setPhase(StartupPhase phase) {
    startupProvider(ref()).state().set(StartupState(phase));
    settle();
  }
  // Virtual time since the test began.
  Duration now() const { return scheduler.elapsed(); }
  // Moves time on to the moment (since the test began).
  void until(Duration at) {
    // A moment that has already passed is left alone, so time is never wound by a negative amount.
    if (at > now()) advance(at - now());
  }

  std::shared_ptr<int> done = std::make_shared<int>(0);
};

TEST_F(LoadingScreenTest,
       ReadyAtOpeningHoldsNinetyNineUntilTheFloorThenDocksHoldsFadesAndHandsOver) {
  setMotion(true);
  setPhase(StartupPhase::ready);
  LoadingScreen* screen = open();
  StartupScene* scene = screen->scene();
  EXPECT_EQ(screen->percent(), 99);
  EXPECT_EQ(scene->percentText(), "99%");
  ASSERT_TRUE(scene->orbitingBall().has_value());

  // until() counts from the start of the test and the floor from the opening of the screen. Both
  // agree here, because no time is wound on before open().
  until(600ms);
  EXPECT_EQ(screen->percent(), 99);
  EXPECT_FALSE(screen->docking());
  // The ball rides at the end of the arc: 99 % is just short of 12 o'clock.
  EXPECT_LT(scene->orbitingBall()->offset.x(), 0);
  screenshot(QStringLiteral("loading-counting"));

  until(1200ms);
  EXPECT_EQ(screen->percent(), 100);
  EXPECT_TRUE(screen->docking());
  EXPECT_FALSE(scene->orbitingBall().has_value());
  ASSERT_TRUE(scene->dockedBall().has_value());

  // The percentage fades in the first quarter of the docking while the ball moves in.
  until(1200ms + 96ms);
  // 96 of 650 ms is about 0.15 of the docking, still inside the quarter in which the percentage
  // fades.
  EXPECT_GT(scene->fields().percentOpacity, 0);
  EXPECT_LT(scene->fields().percentOpacity, 1);
  until(1200ms + 325ms);
  EXPECT_FALSE(scene->percentShown());
  // Halfway through, the ball is still above the centre and on its way down to it.
  EXPECT_LT(scene->dockedBall()->offset.y(), 0);
  screenshot(QStringLiteral("loading-docking"));

  // Docked by 650 ms (give or take one frame), held 250 ms, then faded for 320 ms.
  until(1200ms + 650ms + 16ms);
  EXPECT_DOUBLE_EQ(screen->dockValue(), 1);
  EXPECT_DOUBLE_EQ(scene->dockedBall()->offset.y(), 0);
  EXPECT_FALSE(screen->fading());
  until(1200ms + 650ms + 16ms + 250ms);
  EXPECT_TRUE(screen->fading());
  EXPECT_EQ(*done, 0);
  until(1200ms + 650ms + 16ms + 250ms + 160ms);
  EXPECT_GT(screen->contentOpacity(), 0);
  EXPECT_LT(screen->contentOpacity(), 1);
  EXPECT_EQ(*done, 0);
  // 1200 + 650 + 16 + 250 + 320 makes 2436 ms for floor, docking with one frame to spare, hold and
  // fade.
  until(1200ms + 650ms + 16ms + 250ms + 320ms);
  EXPECT_EQ(*done, 1);
  EXPECT_DOUBLE_EQ(screen->contentOpacity(), 0);
  // Once only.
  advance(5s);
  EXPECT_EQ(*done, 1);
}

TEST_F(LoadingScreenTest, ThePercentJumpsWithTheEnginePhaseAndClimbsWithTheFloorAfterIt) {
  setMotion(true);
  LoadingScreen* screen = open();
  until(96ms);
  // 96 of 1200 ms is a floor of 0.08, ahead of the 0 that prefs gives.
  EXPECT_EQ(screen->percent(), 8);
  until(304ms);
  setPhase(StartupPhase::engine);
  // The floor stands at about 0.25 here, so the engine's 0.75 takes over at once. It still leads
  // at 800 ms, where the floor is about 0.67.
  EXPECT_EQ(screen->percent(), 75);
  until(800ms);
  EXPECT_EQ(screen->percent(), 75);
  // From 0.9 s on the floor is ahead again.
  until(1008ms);
  // 1008 / 1200 is 0.84, now more than the engine's share.
  EXPECT_EQ(screen->percent(), 84);
  until(1200ms);
  // The floor is through but the phase is still engine, so the cap of 0.99 holds.
  EXPECT_EQ(screen->percent(), 99);
  EXPECT_FALSE(screen->docking());

  // Start-up turning ready after the floor has run docks at that moment.
  until(1500ms);
  setPhase(StartupPhase::ready);
  EXPECT_EQ(screen->percent(), 100);
  EXPECT_TRUE(screen->docking());
  // Docking is timed from the moment of readiness at 1500 ms, not from the end of the floor.
  until(1500ms + 650ms + 16ms + 250ms + 320ms);
  EXPECT_EQ(*done, 1);
}

TEST_F(LoadingScreenTest, StartUpNeverReadyStaysAtNinetyNineAndNeverHandsOver) {
  setMotion(true);
  setPhase(StartupPhase::manifest);
  LoadingScreen* screen = open();
  advance(30s);
  EXPECT_EQ(screen->percent(), 99);
  EXPECT_FALSE(screen->docking());
  EXPECT_EQ(*done, 0);
  const StartupScene* scene = screen->scene();
  EXPECT_NEAR(scene->ringPainter().sweep(), 0.99 * 2 * std::numbers::pi, 1e-9);
  // Near 12 o'clock, a hair before it.
  const auto ball = scene->orbitingBall();
  ASSERT_TRUE(ball.has_value());
  EXPECT_LT(ball->offset.x(), 0);
  // The missing 1 % of a turn is 3.6 degrees, so the ball sits slightly left of the top. The
  // bounds are shares of the scene's size.
  EXPECT_GT(ball->offset.x(), -0.1 * scene->fields().size);
  EXPECT_LT(ball->offset.y(), -0.29 * scene->fields().size);
  screenshot(QStringLiteral("loading-held"));
}

TEST_F(LoadingScreenTest, WithoutMotionTheBallStandsInTheCentreAndTheContentGoesAtOnce) {
  setPhase(StartupPhase::ready);
  LoadingScreen* screen = open();
  StartupScene* scene = screen->scene();
  EXPECT_FALSE(screen->motion());
  EXPECT_FALSE(scene->orbitingBall().has_value());
  // The floor still runs its 1.2 s without motion.
  until(1184ms);
  EXPECT_EQ(screen->percent(), 99);
  EXPECT_FALSE(screen->docking());
  until(1200ms);
  EXPECT_TRUE(screen->docking());
  ASSERT_TRUE(scene->dockedBall().has_value());
  EXPECT_EQ(scene->dockedBall()->offset, QPointF(0, 0));
  // The percentage is not faded without motion, so the final 100% can be read during the hold.
  EXPECT_TRUE(scene->percentShown());
  EXPECT_EQ(scene->percentText(), "100%");
  EXPECT_DOUBLE_EQ(screen->contentOpacity(), 1);
  screenshot(QStringLiteral("loading-docked-still"));
  // There is no docking time and no fade here: the 250 ms hold starts when the floor ends, and
  // onDone follows at 1450 ms.
  until(1200ms + 249ms);
  EXPECT_EQ(*done, 0);
  until(1200ms + 250ms);
  EXPECT_EQ(*done, 1);
  EXPECT_TRUE(screen->fading());
  EXPECT_DOUBLE_EQ(screen->contentOpacity(), 0);
}

TEST_F(LoadingScreenTest, AScreenThatIsGoneCallsNothingLater) {
  setMotion(true);
  setPhase(StartupPhase::ready);
  struct Case {
    Duration closeAt;  // while docking, holding and fading
  };
  // Docking runs from 1200 to about 1866 ms, the hold to about 2116 and the fade to about 2436, so
  // each of these moments falls into a different stage.
  for (const Case c : std::vector<Case>{{1500ms}, {2000ms}, {2300ms}}) {
    // The clock is not reset between the rounds, so each close is timed from its own start.
    const Duration start = now();
    auto* screen = new LoadingScreen(ref(), [count = done] { ++*count; });
    mount(screen);
    until(start + c.closeAt);
    delete screen;
    // Well past the end of the whole sequence, so a timer that outlived the screen would have
    // fired by now.
    advance(5s);
    EXPECT_EQ(*done, 0) << c.closeAt.count();
  }
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(LoadingScreenTest, ScreenReadersHearTheLabelAndThePercentInEitherLanguage) {
  setPhase(StartupPhase::cache);
  LoadingScreen* screen = open();
  // The same interface is read again after the language changes, so the name has to follow the
  // language while the screen stays mounted.
  QAccessibleInterface* node = accessible(screen->scene());
  EXPECT_EQ(node->text(QAccessible::Name), "Loading application");
  EXPECT_EQ(node->text(QAccessible::Value), "25%");
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8("Загрузка приложения"));
  EXPECT_EQ(screen->wordmark()->productName(), QString::fromUtf8("КОХ"));
}

TEST_F(LoadingScreenTest, TheColumnIsAtMost390WideAtTheTopAndCompactInNarrowWindows) {
  setMotion(true);
  setPhase(StartupPhase::manifest);
  LoadingScreen* screen = open(QSize(1024, 720));
  // 700 of 1200 ms is a floor of about 0.58, ahead of the 0.5 of manifest, so the pictures below
  // show the percentage between two phases.
  until(700ms);
  struct Case {
    QSize window;
    bool compact;
    double scene;
  };
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    setLanguage(language);
    // The scene is 32 narrower than the window but at most 300: 320 gives 288 and 220 gives 188,
    // while 360 would give 328 and is cut to 300. Compact starts at 360 and below.
    for (const Case c : std::vector<Case>{{{1024, 720}, false, 300},
                                          {{390, 720}, false, 300},
                                          {{360, 640}, true, 300},
                                          {{320, 640}, true, 288},
                                          {{220, 480}, true, 188}}) {
      resizeHost(c.window);
      EXPECT_EQ(screen->compact(), c.compact) << c.window.width();
      const QRect column = screen->content()->geometry();
      EXPECT_EQ(column.width(), std::min(390, c.window.width()));
      EXPECT_EQ(column.center().x(), screen->rect().center().x());
      EXPECT_DOUBLE_EQ(screen->scene()->fields().size, c.scene) << c.window.width();
      // The wordmark stays inside the column, scaled down when it must be, above the scene.
      const QRect mark = screen->wordmark()->geometry();
      EXPECT_GE(mark.left(), 0);
      EXPECT_LE(mark.right(), column.width());
      EXPECT_LE(mark.bottom(), screen->scene()->geometry().top());
      EXPECT_LE(screen->scene()->geometry().right(), column.width());
      if (c.window.width() == 1024 || c.window.width() == 360) {
        screenshot(QStringLiteral("loading-counting"));
      }
    }
  }
  // The last window was 220 wide, too little for the wordmark at its full size.
  EXPECT_LT(screen->wordmark()->width(), QoxWordmark::boxSize(86).width());
}

// The running app's shell: "/loading" shows the screen, which goes home when it is done.
class LoadingRouteTest : public LoadingScreenTest {
 protected:
  LoadingRouteTest() {
    // The test below expects the shell to open at "/", and it gets there with this signed-in
    // account state.
    moreOverrides = [this](Overrides& overrides) { overrides.accountState = signedIn; };
  }
  QoxApp* makeShell(QSize size) {
    AppContainer& c = ref();
    LinkStream& links = deepLinkStreamProvider(c);
    // Built from the fixture's own container, so moving the router in a test changes the page that
    // this shell shows.
    auto* shell = new QoxApp(
        routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
        iosAccountEnabledProvider(c), account, entryProvider(c),
        [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
        pendingImportLinkProvider(c), lookupAppLocalizations,
        [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
    mount(shell, size);
    return shell;
  }

  std::shared_ptr<FakeAccount> signedIn = std::make_shared<FakeAccount>();
  RecordingAccount account{scheduler};
};

TEST_F(LoadingRouteTest, TheLoadingRouteShowsTheScreenAndGoesHomeWhenDone) {
  setPhase(StartupPhase::ready);
  QoxApp* shell = makeShell(QSize(390, 720));
  ASSERT_EQ(routerProvider(ref()).location(), "/");
  // Start-up is ready already and the shell opens at home, so the test goes to the loading route
  // by itself.
  routerProvider(ref()).go("/loading");
  settle();
  ASSERT_EQ(routerProvider(ref()).location(), "/loading");
  auto* screen = dynamic_cast<LoadingScreen*>(shell->presenter().currentPage());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->objectName(), "page-loading");
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    expectWholeAtEverySize(QStringLiteral("loading-route"));
  }
  // Motion is off, so the floor and the hold take 1450 ms. The other 100 ms leave room for the
  // change of route.
  advance(1200ms + 250ms + 100ms);
  EXPECT_EQ(routerProvider(ref()).location(), "/");
}

}  // namespace
}  // namespace qox::app::testing
