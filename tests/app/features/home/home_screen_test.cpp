/*
 * Runs the home screen over a fake tunnel engine and a fake account and checks what it shows,
 * which input it lets through and how it animates. A test that needs other preferences calls
 * rebuild() first, then make() and startupReady(), and taps only after that, since input is
 * blocked until start-up is ready. show() writes the tunnel, issue and pending providers directly,
 * while tapBall() takes the whole way to the engine, whose start and stop counts tell the outcome.
 * Time moves with advance(); settle() lets queued work finish.
 */
#include "app/features/home/home_screen.h"
#include "app/container/container_entries.h"
#include "app/prefs/prefs_entries.h"
#include "app/routing/link_stream.h"
#include "app/routing/routing_entries.h"
#include "app/startup/startup_entries.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/update/update_entries.h"
#include "core/engine/session_clock.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/home/country_card.h"
#include "app/features/home/home_scene.h"
#include "app/features/home/ios_issue_actions.h"
#include "app/features/home/issue_block.h"
#include "app/features/home/orb_scene.h"
#include "app/features/home/session_row.h"
#include "app/features/update/update_available_row.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/startup/startup_notifier.h"
#include "app/theme/animation_controller.h"
#include "app/views/live_region.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/layout_check.h"
#include "tests/app/ui_kit/screen_test.h"
#include "tests/support/event_loop.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::app::testing {
namespace {

using core::SubscriptionPhase;
using core::TunnelState;
using core::TunnelStatus;
using Start = FakeTunnelEngine::Start;

// Only consent and location differ from the defaults. Tests that expect a tap to reach the engine
// pass true, because without consent a tap leads to the consent page instead.
core::UserPrefs prefsWith(bool consent, const QString& location = QStringLiteral("auto")) {
  core::UserPrefs::Changes changes;
  changes.dataConsent = consent;
  changes.location = location;
  return core::UserPrefs::defaults().copyWith(changes);
}

class HomeScreenTest : public ScreenTest {
 protected:
  HomeScreenTest() {
    // The function reads account when it is called, so it puts in whichever account the fixture
    // holds at that time.
    moreOverrides = [this](Overrides& overrides) { overrides.accountState = account; };
    BuildFlags flags;
    // No release is fetched here.
    flags.updateAutoDownload = false;
    buildFlags = flags;
    service->publish(snapshotOf(SubscriptionPhase::ready, twoLocations()));
  }

  // Takes the screen away, before the container is replaced.
  void unmount() {
    // The pointer may still be null, as in the first round of the cancelling test, and delete then
    // does nothing.
    delete screen;
    screen = nullptr;
    settle();
  }
  // Leaves start-up unfinished, so the screen still blocks input when this returns; startupReady()
  // lifts that.
  HomeScreen* make(QSize size = QSize(390, 800)) {
    screen = new HomeScreen(ref(), [this] { ++keyChanges; });
    mount(screen, size);
    overlays();
    settle();
    return screen;
  }
  void startupReady() {
    // Writes the phase straight into the provider, so none of the real start-up work runs.
    startupProvider(ref()).state().set(StartupState(StartupPhase::ready));
    settle();
  }
  // The state the screen reads, set directly.
  void show(std::optional<HomeIssue> issue, std::optional<PendingKind> kind, TunnelState state) {
    // All three providers are set before the one settle(), so the asserts see the finished
    // combination and no mixture with the previous one.
    tunnelStateProvider(ref()).set(TunnelStatus::of(state));
    homeIssueProvider(ref()).set(issue);
    pendingKindProvider(ref()).set(kind);
    settle();
  }
  void tapBall() {
    OrbScene* orb = screen->scene()->orb();
    click(orb, orb->sceneRect().center().toPoint());
    // Half a second is enough for the tap to take effect and short enough to look at a start under
    // way: the connect test gives its engine 3 seconds.
    advance(std::chrono::milliseconds(500));
  }
  EntryNotifier& entry() { return entryProvider(ref()); }
  // Through the drop to the reveal.
  void enterRevealing() {
    // The order matters: grow, arm the drop with its target rectangle, drop, then settle.
    // entry().settle() moves the entry's phase on to revealing, while the plain settle() after it
    // is the fixture's and lets the screen react.
    entry().beginGrowing();
    entry().armDrop(QRectF(10, 10, 40, 40));
    entry().beginDropping();
    entry().settle();
    settle();
  }
  std::vector<double> values() const {
    // Always in the order ring, chrome, details, which is how to read lists such as {1, 1, 0} in
    // the tests.
    return {screen->ring().value(), screen->chrome().value(), screen->details().value()};
  }
  QStringList statusAnnouncements() const {
    QStringList texts;
    for (const auto& a : announcer.announced) {
      // Other views announce through the same announcer, so only the texts of the home status are
      // kept.
      if (a.source == HomeScreen::kStatusKey) texts.append(a.text);
    }
    return texts;
  }

  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  HomeScreen* screen = nullptr;
  int keyChanges = 0;
};

TEST(HomeOrbWidth, FollowsTheAvailableHeightWithinItsBounds) {
  // The rows agree with the height less 455 px, or less 370 in a short window, and 96 more under a
  // banner, held between 200 (150 with a banner) and 300. So 700 gives 245, 751 with a banner
  // gives 200, and 500 in a short window would give 130 and is raised to 200.
  const struct {
    double height;
    bool shortWindow;
    bool banner;
    double width;
  } cases[] = {
      {800, false, false, 300}, {900, false, false, 300}, {700, false, false, 245},
      {700, false, true, 150},  {600, true, false, 230},  {500, true, false, 200},
      {655, false, false, 200}, {751, false, true, 200},  {400, true, true, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + (c.shortWindow ? " short" : "") +
                 (c.banner ? " banner" : ""));
    EXPECT_EQ(orbWidth(c.height, c.shortWindow, c.banner), c.width);
  }
}

TEST(HomeSizeClasses, BoundariesOfNarrowShortAndLow) {
  // The narrow bound includes its limit, 360, while short and low begin one pixel below theirs,
  // 640 and 720. The wordmark's height takes narrow first and low second.
  EXPECT_TRUE(HomeScreen::narrowWidth(360));
  EXPECT_FALSE(HomeScreen::narrowWidth(361));
  EXPECT_TRUE(HomeScreen::shortHeight(639));
  EXPECT_FALSE(HomeScreen::shortHeight(640));
  EXPECT_TRUE(HomeScreen::lowHeight(719));
  EXPECT_FALSE(HomeScreen::lowHeight(720));
  EXPECT_EQ(HomeScreen::wordmarkHeight(false, false), 94);
  EXPECT_EQ(HomeScreen::wordmarkHeight(true, false), 83);
  EXPECT_EQ(HomeScreen::wordmarkHeight(true, true), 72);
}

TEST_F(HomeScreenTest, TheWindowSizeSetsTheOrbAndTheHeading) {
  make();
  startupReady();
  // At 639 px the short rule gives 639 - 370 = 269, and one pixel more leaves that class: 640 -
  // 455 = 185, raised to 200. The orb is therefore smaller in the slightly taller window. At
  // 632x700 the window is low without being narrow, which alone brings the wordmark to 72.
  const struct {
    QSize size;
    double orb;
    double wordmark;
  } cases[] = {
      {QSize(390, 800), 300, 94},     {QSize(390, 639), 269, 72}, {QSize(390, 640), 200, 72},
      {QSize(360, 760), 300 - 0, 83}, {QSize(632, 700), 245, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
    resizeHost(c.size);
    settle();
    EXPECT_EQ(screen->currentOrbWidth(), c.orb);
    EXPECT_EQ(screen->scene()->orb()->side(), c.orb);
    auto* wordmark = screen->heading()->findChild<QoxWordmark*>();
    ASSERT_NE(wordmark, nullptr);
    EXPECT_NEAR(wordmark->sizeHint().width(), QoxWordmark::boxSize(c.wordmark).width(), 1);
    // The tagline is as wide as the wordmark.
    auto* tagline = screen->heading()->findChild<QWidget*>("home-tagline");
    EXPECT_NEAR(tagline->width(), wordmark->sizeHint().width(), 1);
    auto* content = screen->findChild<QWidget*>("home-content");
    EXPECT_LE(content->width(), HomeScreen::kMaxWidth);
    // The spoken status: an invisible line across the column.
    const QMargins insets = content->layout()->contentsMargins();
    EXPECT_EQ(screen->statusRegion()->height(), 1);
    EXPECT_EQ(screen->statusRegion()->width(), content->width() - insets.left() - insets.right());
  }
}

TEST_F(HomeScreenTest, TheUpdateBannerMakesTheOrbSmaller) {
  make(QSize(390, 700));
  EXPECT_EQ(screen->currentOrbWidth(), 245);
  updateBannerVisibleProvider(ref()).set(true);
  settle();
  // The banner's 96 px leave 149 of the former 245, and the lower bound with a banner raises that
  // to 150.
  EXPECT_EQ(screen->currentOrbWidth(), 150);
}

TEST_F(HomeScreenTest, NothingTakesInputBeforeStartUpIsReady) {
  // Consent is given so that the block is the only thing that can stop the taps below; without it
  // the engine would see no start in either case.
  rebuild(prefsWith(true));
  make();
  EXPECT_TRUE(screen->inputBlocked());
  EXPECT_TRUE(screen->inputBlocker()->isVisible());
  tapBall();
  click(screen->menuButton());
  EXPECT_EQ(engine->count("start"), 0);
  EXPECT_EQ(overlays().count(), 0u);

  startupReady();
  EXPECT_FALSE(screen->inputBlocked());
  EXPECT_FALSE(screen->inputBlocker()->isVisible());
  tapBall();
  advance(std::chrono::seconds(5));
  // Exactly one start shows that the tap made while blocked was dropped and not kept until
  // start-up was ready.
  EXPECT_EQ(engine->count("start"), 1);
}

TEST_F(HomeScreenTest, KeysDoNotReachTheViewsWhileTheEntryAnimationRuns) {
  rebuild(prefsWith(true));
  make();
  startupReady();
  screen->scene()->orb()->setFocus();
  settle();
  // The orb has to hold the focus first, or the later check would not show that the layer took it
  // away.
  ASSERT_EQ(QApplication::focusWidget(), screen->scene()->orb());
  entry().beginGrowing();
  settle();
  // The layer over the page holds the focus, Tab included.
  EXPECT_EQ(QApplication::focusWidget(), screen->inputBlocker());
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return}) {
    // Each key goes to whatever has the focus at that moment. If Tab could move it back to the
    // orb, the Space and Return after it would press the ball.
    QTest::keyClick(QApplication::focusWidget(), key);
    settle();
  }
  EXPECT_EQ(QApplication::focusWidget(), screen->inputBlocker());
  EXPECT_EQ(engine->count("start"), 0);
  // A start that was asked for but has not reached the engine yet would show here as a pending
  // kind.
  EXPECT_EQ(pendingKindProvider(ref()).get(), std::nullopt);
}

// Every paint event of the views in the host window: the view and each box it repaints, in the
// host's coordinates.
class PaintRecorder final : public QObject {
 public:
  struct Painted {
    QString name;
    QRect box;
    bool inScreen;  // the home screen or a view inside it
  };
  // Installed on the application, the filter sees the paint events of all widgets, including those
  // created later. The host is held by reference and has to outlive the recorder.
  explicit PaintRecorder(QWidget& host) : _host(host) { qApp->installEventFilter(this); }
  ~PaintRecorder() override { qApp->removeEventFilter(this); }
  std::vector<Painted> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->window() == &_host) {
        const QPoint at = widget->mapTo(&_host, QPoint());
        bool inScreen = false;
        // The walk starts at the widget itself, so the home screen counts as inside, and it ends
        // at the first match or at the top of the tree.
        for (const QWidget* up = widget; up && !inScreen; up = up->parentWidget()) {
          inScreen = up->objectName() == "home-screen";
        }
        // The region is taken box by box, because one bounding box around two small repaints far
        // apart would cover everything between them and fail the containment checks of the
        // breathing test.
        for (const QRect& box : static_cast<QPaintEvent*>(event)->region()) {
          painted.push_back({widget->objectName(), box.translated(at), inScreen});
        }
      }
    }
    // False passes the event on, so the views paint as they would without the recorder.
    return false;
  }

 private:
  QWidget& _host;
};

TEST_F(HomeScreenTest, TheEntryAnimationBlocksInputAndShowsThrough) {
  setMotion(true);
  rebuild(prefsWith(true));
  make();
  startupReady();
  // The steps build on one another in a single screen: each begins in the phase the one before
  // left. The screen shows through while growing and dropping and turns opaque for the reveal,
  // which still blocks input although the orb is live by then.
  const struct {
    const char* name;
    std::function<void()> step;
    bool blocked;
    bool seeThrough;
    bool live;
  } steps[] = {
      {"growing", [this] { entry().beginGrowing(); }, true, true, false},
      {"dropping",
       [this] {
         entry().armDrop(QRectF(10, 10, 40, 40));
         entry().beginDropping();
       },
       true, true, false},
      {"revealing", [this] { entry().settle(); }, true, false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.step();
    settle();
    EXPECT_EQ(screen->inputBlocked(), s.blocked);
    EXPECT_EQ(screen->seeThrough(), s.seeThrough);
    EXPECT_EQ(screen->scene()->orb()->fields().live, s.live);
    {
      // What lies under the screen is painted for its repaints only while it shows through.
      PaintRecorder recorder(host());
      // A repaint of the screen alone is enough: Qt also paints what lies below a widget that is
      // not opaque, and leaves it out below an opaque one.
      screen->update();
      settle();
      const bool under = std::any_of(recorder.painted.begin(), recorder.painted.end(),
                                     [](const PaintRecorder::Painted& p) { return !p.inScreen; });
      EXPECT_EQ(under, s.seeThrough);
    }
    tapBall();
    EXPECT_EQ(engine->count("start"), 0);
  }
  // The reveal's end finishes the entry animation.
  advance(HomeScreen::kReveal);
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  EXPECT_FALSE(screen->inputBlocked());
  tapBall();
  advance(std::chrono::seconds(5));
  EXPECT_EQ(engine->count("start"), 1);
}

TEST_F(HomeScreenTest, AnIdleScreenBeforeStartUpFadesTheDetailsInWhenReady) {
  setMotion(true);
  make();
  // Ring and chrome are complete from the start; only the details wait for start-up.
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(screen->detailsOpacity(), 0);
  startupReady();
  EXPECT_EQ(screen->details().duration(), HomeScreen::kSettle);
  // This falls within the fade, and the 350 ms reached with the next advance lie past its end.
  advance(std::chrono::milliseconds(150));
  EXPECT_GT(screen->detailsOpacity(), 0);
  EXPECT_LT(screen->detailsOpacity(), 1);
  // The label under the ball fades together with the details.
  EXPECT_NEAR(screen->scene()->label()->textStyle().color.alphaF(), screen->detailsOpacity(), 1e-3);
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));

  // Without motion the details come at once.
  setMotion(false);
  unmount();
  rebuild(core::UserPrefs::defaults());
  make();
  EXPECT_EQ(screen->details().value(), 0);
  startupReady();
  EXPECT_EQ(screen->details().value(), 1);
}

TEST_F(HomeScreenTest, StartUpReadyBeforeTheScreensFirstFrameShowsTheDetailsAtOnce) {
  setMotion(true);
  // Built by hand because make() would mount the screen at once, and start-up has to become ready
  // before any frame is shown.
  screen = new HomeScreen(ref(), [this] { ++keyChanges; });
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 0}));
  startupReady();
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1})) << "nothing was seen that could fade in";
  mount(screen, QSize(390, 800));
  overlays();
  settle();
  EXPECT_EQ(screen->detailsOpacity(), 1);
  EXPECT_FALSE(screen->inputBlocked());
}

TEST_F(HomeScreenTest, TheRevealRunsTheThreeControllersAndFinishesTheEntry) {
  setMotion(true);
  make();
  startupReady();
  advance(std::chrono::milliseconds(400));
  entry().beginGrowing();
  settle();
  // Growing leaves a screen that is already shown at its full values; the three controllers go
  // back to 0 only on the way to the reveal.
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));
  enterRevealing();
  EXPECT_EQ(values(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(screen->details().duration(), HomeScreen::kReveal);
  advance(std::chrono::milliseconds(450));
  EXPECT_GT(screen->ringProgress(), 0.5);  // decelerating: more than half way at half time
  EXPECT_LT(screen->ring().value(), 1);
  EXPECT_GT(screen->chromeOpacity(), 0);
  // The reveal is now at 950 ms: the ring is complete while chrome and details are still moving,
  // so the entry has to stay in revealing. Another 1100 ms bring it to 2050, past the last of the
  // three, and only then is the phase idle.
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(screen->ring().value(), 1);
  EXPECT_LT(screen->chrome().value(), 1);
  EXPECT_LT(screen->details().value(), 1);
  EXPECT_EQ(entry().current().phase, EntryPhase::revealing);
  advance(std::chrono::milliseconds(1100));
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
  EXPECT_FALSE(screen->inputBlocked());
}

TEST_F(HomeScreenTest, FinishingTheEntryElsewhereLeavesTheRevealRunning) {
  setMotion(true);
  make();
  startupReady();
  enterRevealing();
  advance(std::chrono::milliseconds(500));
  // The phase turns idle in the middle of the reveal. The two samples taken 500 ms apart must
  // differ, which proves that the controllers neither stopped nor jumped to their end.
  entry().finish();
  settle();
  const double details = screen->details().value();
  EXPECT_GT(details, 0);
  EXPECT_LT(details, 1);
  advance(std::chrono::milliseconds(500));
  EXPECT_GT(screen->details().value(), details);
  advance(std::chrono::seconds(2));
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));
}

TEST_F(HomeScreenTest, CancellingTheEntryShowsEverythingAtOnce) {
  for (const bool dropping : {false, true}) {
    SCOPED_TRACE(dropping ? "dropping" : "growing");
    setMotion(true);
    unmount();
    rebuild(core::UserPrefs::defaults());
    // The entry begins before the screen exists, so the screen starts out with all three values at
    // 0, unlike one that was already shown when growing began.
    entry().beginGrowing();
    if (dropping) {
      entry().armDrop(QRectF(10, 10, 40, 40));
      entry().beginDropping();
    }
    make();
    startupReady();
    EXPECT_EQ(values(), (std::vector<double>{0, 0, 0}));
    // Motion is on, yet no time is advanced before the values are read: cancelling sets them to 1
    // directly and does not play the reveal.
    entry().cancel();
    settle();
    EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));
    EXPECT_FALSE(screen->inputBlocked());
    EXPECT_FALSE(screen->seeThrough());
  }
}

TEST_F(HomeScreenTest, AScreenMadeWhileRevealingStartsTheRevealAfterItsFirstFrame) {
  setMotion(true);
  startupReady();
  // No screen exists yet to run the reveal, so the phase has to wait for one; the screen made next
  // starts the controllers and, at their end, finishes the entry.
  enterRevealing();
  make();
  EXPECT_EQ(screen->details().duration(), HomeScreen::kReveal);
  EXPECT_TRUE(screen->details().isAnimating());
  advance(std::chrono::milliseconds(2100));
  EXPECT_EQ(values(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(entry().current().phase, EntryPhase::idle);
}

TEST_F(HomeScreenTest, WhichGroupsShowForEachIssue) {
  make();
  startupReady();
  // The same issue can show different groups: offline has help and actions, but both go away while
  // the network check is pending. Reconnecting keeps the session row without letting it run, with
  // "Paused" as its caption, and updateRequired takes away the whole bottom block with the country
  // card.
  const struct {
    const char* name;
    std::optional<HomeIssue> issue;
    std::optional<PendingKind> kind;
    TunnelState state;
    bool help;
    bool actions;
    bool session;
    bool sessionRuns;
    bool paused;
    bool bottom;
  } cases[] = {
      {"idle", {}, {}, TunnelState::disconnected, false, false, true, false, false, true},
      {"connected", {}, {}, TunnelState::connected, false, false, true, true, false, true},
      {"offline",
       HomeIssue::offline,
       {},
       TunnelState::disconnected,
       true,
       true,
       false,
       false,
       false,
       true},
      {"offline while checking", HomeIssue::offline, PendingKind::checkingNetwork,
       TunnelState::disconnected, false, false, false, false, false, true},
      {"reconnecting",
       HomeIssue::reconnecting,
       {},
       TunnelState::reconnecting,
       false,
       true,
       true,
       false,
       true,
       true},
      {"update required",
       HomeIssue::updateRequired,
       {},
       TunnelState::disconnected,
       true,
       false,
       false,
       false,
       false,
       false},
      {"servers",
       HomeIssue::servers,
       {},
       TunnelState::disconnected,
       true,
       true,
       false,
       false,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.issue, c.kind, c.state);
    EXPECT_EQ(screen->issueBlock()->column()->isVisible(), c.help);
    EXPECT_EQ(screen->issueActions()->tryAgainButton()->isVisible(), c.actions);
    EXPECT_EQ(screen->sessionRow()->isVisible(), c.session);
    EXPECT_EQ(screen->sessionRow()->running(), c.sessionRuns);
    EXPECT_EQ(screen->sessionRow()->caption()->text(), c.paused ? "Paused" : "TIME QOX");
    EXPECT_EQ(screen->bottomBlock()->isVisible(), c.bottom);
    EXPECT_EQ(screen->countryCard()->isVisible(), c.bottom);
    // The details keep their minimum height even when most groups are hidden.
    EXPECT_GE(screen->detailsBlock()->height(), HomeScreen::kDetailsMinHeight);
  }
}

TEST_F(HomeScreenTest, WithoutTheAccountModeThereAreNoIssueActions) {
  BuildFlags flags;
  flags.updateAutoDownload = false;
  flags.iosAccountEnabled = false;
  // This replaces the fixture's whole set of flags, which is why the update download is switched
  // off again, and it comes before make() first uses the container.
  buildFlags = flags;
  make();
  // The accessor answers null in this mode, so callers have to check it before use.
  EXPECT_EQ(screen->issueActions(), nullptr);
  EXPECT_EQ(screen->findChild<IosIssueActions*>(), nullptr);
}

TEST_F(HomeScreenTest, TheCardShowsTheSavedLocationOrTheAutomaticOne) {
  rebuild(prefsWith(true, QStringLiteral("de-1")));
  make();
  EXPECT_EQ(screen->countryCard()->title(), "Germany");
  // The location carries no city, so the card falls back to the word for country.
  EXPECT_EQ(screen->countryCard()->subtitle(), "Country");

  // "auto": the automatic choice's location, none until the tunnel uses one.
  launchTask(userPrefsProvider(ref()).setLocation(QStringLiteral("auto")));
  settle();
  EXPECT_EQ(screen->countryCard()->title(), "Choose country");
  EXPECT_EQ(screen->countryCard()->subtitle(), "Automatic selection");

  // The card opens the location sheet.
  startupReady();
  // Start-up has to be ready by now, or the blocking layer would take the click.
  click(screen->countryCard());
  settle();
  ASSERT_EQ(overlays().count(), 1u);
}

TEST_F(HomeScreenTest, TheMenuButtonOpensTheMenuSheet) {
  make();
  startupReady();
  QAccessibleInterface* button = accessible(screen->menuButton());
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), "Open menu");
  EXPECT_EQ(button->childCount(), 0);
  click(screen->menuButton());
  settle();
  ASSERT_EQ(overlays().count(), 1u);
  EXPECT_NE(overlays().topView()->findChild<QWidget*>("menu-sheet"), nullptr);
  // The interface fetched before the switch is asked again, so a name fixed when the button was
  // made would fail.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8("Открыть меню"));
}

// The real tunnel controller over the fake engine, in the running shell.
TEST_F(HomeScreenTest, OneTapConnectsAnotherDisconnectsAndTheStatusIsAnnounced) {
  // Replaces the container, so it must come before the reference taken on the next line and before
  // anything built from it.
  rebuild(prefsWith(true));
  AppContainer& c = ref();
  LinkStream& links = deepLinkStreamProvider(c);
  RecordingAccount shellAccount{scheduler};
  auto* shell = new QoxApp(
      routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
      iosAccountEnabledProvider(c), shellAccount, entryProvider(c),
      [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
      pendingImportLinkProvider(c), lookupAppLocalizations,
      [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
  mount(shell, QSize(390, 800));
  // Runs the real start-up here, where most tests only set its phase, so that the shell arrives at
  // the home page by its own route.
  launchTask(startupProvider(c).run());
  settle();
  ASSERT_EQ(startupProvider(c).phase(), StartupPhase::ready);
  // The home page is the entry's drop layer around the home screen.
  screen = shell->presenter().currentPage()->findChild<HomeScreen*>();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(shell->presenter().currentPage()->objectName(), "page-home");
  EXPECT_EQ(screen->objectName(), "home-screen");
  ASSERT_EQ(statusAnnouncements(), QStringList{"VPN is off"});

  // Three seconds of connecting leave time to check the state in between: tapBall() uses up half a
  // second, and the 10 seconds further down carry the start to its end.
  engine->starts = {{Start::connect, "", std::chrono::seconds(3)}};
  tapBall();
  EXPECT_EQ(screen->scene()->label()->text(), "Connecting…");
  EXPECT_EQ(screen->statusRegion()->message(), "Connecting…");
  EXPECT_EQ(accessible(screen->statusRegion())->text(QAccessible::Name), "Connecting…");
  // During a connect the same ball cancels, and its accessible label has to say so.
  EXPECT_EQ(screen->scene()->orb()->accessibleLabel(), "Cancel connection");
  advance(std::chrono::seconds(10));
  ASSERT_EQ(tunnelStateProvider(c).get()->state, TunnelState::connected);
  EXPECT_EQ(screen->scene()->label()->text(), "Connected");
  EXPECT_EQ(screen->scene()->orb()->accessibleLabel(), "Return to the circle — disconnect VPN");
  EXPECT_TRUE(screen->sessionRow()->running());
  advance(std::chrono::seconds(5));
  // The session began some time within the 10 seconds before, so its clock shows at least these
  // five and usually more.
  EXPECT_GE(sessionClockProvider(c).elapsed(), std::chrono::seconds(5));
  EXPECT_EQ(screen->sessionRow()->clock()->text(),
            formatElapsed(sessionClockProvider(c).elapsed()));

  tapBall();
  advance(std::chrono::seconds(1));
  EXPECT_EQ(tunnelStateProvider(c).get()->state, TunnelState::disconnected);
  EXPECT_EQ(engine->count("stop"), 1);
  EXPECT_EQ(screen->scene()->label()->text(), "Disconnected");
  // The full list is compared, so a status announced twice or out of order fails as well as a
  // missing one.
  EXPECT_EQ(statusAnnouncements(),
            (QStringList{"VPN is off", "Connecting…", "VPN connected", "VPN is off"}));
}

TEST_F(HomeScreenTest, ATapWithoutTheDataConsentAsksForItFirst) {
  AppContainer& c = ref();
  LinkStream& links = deepLinkStreamProvider(c);
  RecordingAccount shellAccount{scheduler};
  auto* shell = new QoxApp(
      routerProvider(c), userPrefsProvider(c), resumeCooldownProvider(c),
      iosAccountEnabledProvider(c), shellAccount, entryProvider(c),
      [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
      pendingImportLinkProvider(c), lookupAppLocalizations,
      [] { return QStringList{QStringLiteral("en-US")}; }, appPages(c));
  mount(shell, QSize(390, 800));
  // The container keeps the default preferences, which hold no consent, so the tap has to end at
  // the consent page without a start.
  startupReady();
  screen = shell->presenter().currentPage()->findChild<HomeScreen*>();
  ASSERT_NE(screen, nullptr);
  tapBall();
  EXPECT_EQ(routerProvider(c).location(), "/consent");
  EXPECT_EQ(engine->count("start"), 0);
}

TEST_F(HomeScreenTest, AnUpdateRequiredTapChangesNothing) {
  // With consent given and start-up ready, the required update is the only reason left for the tap
  // to do nothing.
  rebuild(prefsWith(true));
  make();
  startupReady();
  show(HomeIssue::updateRequired, {}, TunnelState::disconnected);
  tapBall();
  advance(std::chrono::seconds(1));
  EXPECT_EQ(engine->count("start"), 0);
  EXPECT_EQ(pendingKindProvider(ref()).get(), std::nullopt);
}

// A catalog whose locations name their cities, as the service's do.
std::shared_ptr<const core::AppManifest> citiesCatalog() {
  const auto locations = nlohmann::ordered_json::parse(R"([
    {"id": "de", "name": "Frankfurt", "countryCode": "DE", "city": "Frankfurt",
     "outboundTags": ["de-1"]},
    {"id": "nl", "name": "Amsterdam", "countryCode": "NL", "city": "Amsterdam",
     "outboundTags": ["nl-1"]}
  ])");
  // The tags tie the two parts together: each location's outbound tag names one of the servers
  // here, the selector lists both, and the route ends in the selector. A tag changed in one place
  // has to change in the others.
  const nlohmann::ordered_json profile = {
      {"outbounds", nlohmann::ordered_json::array(
                        {{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"nl-1", "de-1"}}},
                         vless("nl-1", "203.0.113.5"),
                         vless("de-1", "203.0.113.6")})},
      {"route", {{"final", "qox"}}}};
  return catalogOf(locations, profile);
}

TEST_F(HomeScreenTest, EveryStateShowsWholeFromTheSmallestWindowToAWideOne) {
  // Published before the rebuild, so that the new container starts with the catalog in which every
  // location has a city.
  service->publish(snapshotOf(SubscriptionPhase::ready, citiesCatalog()));
  rebuild(prefsWith(true, QStringLiteral("de-1")));
  make(kDefaultWindow);
  startupReady();
  const struct {
    const char* name;
    std::optional<HomeIssue> issue;
    std::optional<PendingKind> kind;
    TunnelState state;
  } states[] = {
      {"disconnected", {}, {}, TunnelState::disconnected},
      {"connecting", {}, PendingKind::connecting, TunnelState::connecting},
      {"connected", {}, {}, TunnelState::connected},
      {"issue", HomeIssue::connection, {}, TunnelState::error},
      {"servers", HomeIssue::servers, {}, TunnelState::disconnected},
      {"reconnecting", HomeIssue::reconnecting, {}, TunnelState::reconnecting},
  };
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    // The city is translated too, and the saved location has to be found in the new catalog for it
    // to appear at all.
    EXPECT_EQ(screen->countryCard()->subtitle(),
              language == std::string("en") ? "Frankfurt" : "Франкфурт");
    for (const auto& s : states) {
      SCOPED_TRACE(std::string(s.name) + " " + language);
      show(s.issue, s.kind, s.state);
      // The state is set once for each round and the sizes are tried inside this call, so the
      // screen has to adapt by resizing alone.
      expectWholeAtEverySize(QStringLiteral("home-%1").arg(QString::fromLatin1(s.name)));
      // The heading holds the whole wordmark under the tagline.
      auto* wordmark = screen->heading()->findChild<QoxWordmark*>();
      ASSERT_NE(wordmark, nullptr);
      EXPECT_TRUE(wordmark->isVisible());
      // QRect::bottom() is the last row inside the rectangle, so height - 1 means that the
      // wordmark reaches the very bottom of the heading and is not cut off.
      EXPECT_EQ(wordmark->geometry().bottom(), screen->heading()->height() - 1);
    }
  }
}

// sing-box ending by itself at every start (it could not listen, say): the help under the ball
// and the spoken status tell the engine's own text, where the user finds its log, not to choose
// another country.
TEST_F(HomeScreenTest, AStartWhoseEngineEndedTellsTheEnginesText) {
  rebuild(prefsWith(true));
  make();
  startupReady();
  const std::string text = std::string("sing-box exited (exit status 1) \u2014 see ") +
                           core::WindowsTunnelEngine::kSingBoxLog;
  // One tap makes three attempts before it gives up, so three failures are queued; the count of 3
  // below confirms it.
  for (int attempt = 0; attempt < 3; ++attempt)
    engine->starts.push_back({Start::engineError, text});
  // The attempts look the catalog's addresses up for real between their retries.
  const auto failed = [&] {
    tapBall();
    // Two kinds of time pass here: the address lookups need real time, up to 10 seconds, while the
    // pauses between the attempts need the scheduler, which each check moves on by 100 ms.
    return qox::testing::runUntil(
        [&] {
          advance(std::chrono::milliseconds(100));
          return connectFailureProvider(ref()).get().has_value();
        },
        std::chrono::seconds(10));
  };
  ASSERT_TRUE(failed());
  ASSERT_EQ(homeIssueProvider(ref()).get(), HomeIssue::connection);
  EXPECT_EQ(engine->count("start"), 3);
  auto* help = screen->findChild<QLabel*>("issue-help");
  ASSERT_NE(help, nullptr);
  const QString engineText = QString::fromStdString(text);
  EXPECT_EQ(help->text(), "The VPN engine could not start:\n" + engineText);
  EXPECT_TRUE(help->isVisible());
  // The spoken status begins with the issue's title, followed by a full stop and the same help
  // that is shown under the ball.
  EXPECT_TRUE(screen->statusRegion()->message().endsWith(". The VPN engine could not start:\n" +
                                                         engineText))
      << screen->statusRegion()->message().toStdString();
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const QSize size : {QSize(360, 640), QSize(390, 800), QSize(900, 800)}) {
      resizeHost(size);
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()));
      // The engine's text makes the help longer than usual, and the whole content must still fit
      // the window's height, down to 640 px.
      EXPECT_LE(screen->findChild<QWidget*>("home-content")->height(), size.height());
      EXPECT_LE(help->width(), IssueBlock::kTextWidth);
      screenshot(QStringLiteral("home-engine-ended"));
    }
  }
  // The loop ended in Russian: the sentence in front is translated, while the engine's own text
  // stays as it came.
  EXPECT_EQ(help->text(), QString::fromUtf8("Не удалось запустить VPN-движок:\n") + engineText);

  // Any other failure keeps the Part's help.
  engine->starts = {{Start::engineError, "timed out waiting for the clash api"},
                    {Start::engineError, "timed out waiting for the clash api"},
                    {Start::engineError, "timed out waiting for the clash api"}};
  // Back to English for the last expectation. These three failures are time-outs and not an engine
  // that ended, so their text is not shown and the usual advice appears.
  setLanguage(QStringLiteral("en"));
  ASSERT_TRUE(failed());
  EXPECT_EQ(help->text(), "Try again\nor choose another country.");
}

// The orb area is wider than a narrow window (the glow's margin): every label still shows whole.
TEST_F(HomeScreenTest, TheOrbLabelStaysInsideANarrowWindow) {
  make(QSize(360, 800));
  startupReady();
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const HomeIssue issue :
         {HomeIssue::updateRequired, HomeIssue::permission, HomeIssue::offline, HomeIssue::storage,
          HomeIssue::legacyCheck, HomeIssue::servers, HomeIssue::reconnecting,
          HomeIssue::watchdogOff, HomeIssue::connection, HomeIssue::serverUnavailable}) {
      show(issue, {}, TunnelState::disconnected);
      StyledLabel* label = screen->scene()->label();
      // The label can be wider than the window, so its own box does not tell whether the text is
      // visible. The text's width is centred on the label instead: with the centre at 180 and a
      // text of 300 px it runs from 30 to 330, inside 360.
      const double text = QFontMetricsF(label->textStyle().font()).horizontalAdvance(label->text());
      const QRect shown = QRect(label->mapTo(screen, QPoint(0, 0)), label->size());
      const double left = shown.center().x() - text / 2;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_GE(left, 0);
      EXPECT_LE(left + text, screen->width());
    }
  }
}

TEST_F(HomeScreenTest, ConnectedOnlyTheGlowBreathesOnScreenAndOffScreenItWaitsInPlace) {
  setMotion(true);
  make();
  startupReady();
  show({}, {}, TunnelState::connected);
  // Lets the changes caused by connecting finish first, so that the recorder below sees only what
  // goes on in a steady connected screen.
  advance(std::chrono::seconds(1));
  OrbScene* orb = screen->scene()->orb();
  ASSERT_TRUE(orb->breath().isAnimating());
  ASSERT_TRUE(screen->sessionRow()->ticking());

  // One breath: a frame for each of its steps, each too small to see, repainting the glow's
  // box alone (and, once a second, the session clock), and nothing under the opaque screen.
  PaintRecorder recorder(host());
  int frames = 0;
  double last = orb->haloOpacity();
  double steepest = 0;
  auto listening = orb->breath().listen([&](double) {
    ++frames;
    steepest = std::max(steepest, std::abs(orb->haloOpacity() - last));
    last = orb->haloOpacity();
  });
  // 520 steps of 10 ms make 5.2 seconds, one breath there and back. That is twice kBreathSteps
  // frames, with one more or less allowed for where the count begins and ends.
  for (int i = 0; i < 520; ++i) advance(std::chrono::milliseconds(10));
  const double step = 0.2 / OrbScene::kBreathSteps;
  EXPECT_GE(frames, 2 * OrbScene::kBreathSteps - 1);
  EXPECT_LE(frames, 2 * OrbScene::kBreathSteps + 1);
  // No single frame may change the halo by more than one even step plus 5 percent, so a skipped
  // step would fail even with the right number of frames.
  EXPECT_LT(steepest, step * 1.05);
  // Both boxes are moved into the host's coordinates, the ones in which the recorder keeps its
  // repaints.
  const QRect glow = orb->breathRect().translated(orb->mapTo(&host(), QPoint()));
  QWidget* clock = screen->sessionRow()->clock();
  const QRect clockBox = clock->rect().translated(clock->mapTo(&host(), QPoint()));
  // With nothing recorded the loop below would pass without checking anything.
  ASSERT_FALSE(recorder.painted.empty());
  for (const auto& p : recorder.painted) {
    EXPECT_TRUE(glow.contains(p.box) || clockBox.contains(p.box))
        << p.name.toStdString() << " repainted " << p.box.x() << "," << p.box.y() << " "
        << p.box.width() << "x" << p.box.height();
    EXPECT_TRUE(p.inScreen) << p.name.toStdString() << " under the screen was painted";
  }

  // Minimised: neither the breath nor the session clock holds a timer.
  const std::size_t shownTimers = scheduler.activeTimers();
  const double halo = orb->haloOpacity();
  host().showMinimized();
  settle();
  // Two timers fewer: one of the breath and one of the session clock.
  EXPECT_EQ(scheduler.activeTimers(), shownTimers - 2);
  EXPECT_FALSE(screen->sessionRow()->ticking());
  advance(std::chrono::milliseconds(3100));
  // Compared exactly: in the 3.1 seconds spent minimised the halo must not move at all.
  EXPECT_EQ(orb->haloOpacity(), halo);

  // Shown again: the breath goes on from where it was, the clock reads the session at once.
  host().showNormal();
  settle();
  EXPECT_EQ(scheduler.activeTimers(), shownTimers);
  EXPECT_EQ(orb->haloOpacity(), halo);
  // Read before any time is advanced, so the clock has to refresh as it is shown and not at its
  // next tick.
  EXPECT_EQ(screen->sessionRow()->clock()->text(),
            formatElapsed(sessionClockProvider(ref()).elapsed()));
  advance(std::chrono::milliseconds(70));
  // Within 70 ms the halo may move by about one step at most; a breath that made up for the time
  // spent minimised would jump further.
  EXPECT_NEAR(orb->haloOpacity(), halo, step * 1.05);
}

}  // namespace
}  // namespace qox::app::testing
