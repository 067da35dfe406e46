/*
 * Exercises the row of buttons that goes with a home issue: which buttons each issue offers, their
 * texts in two languages, their layout when wide or narrow, and what a tap does. The fixture
 * mounts the row on a page above a marker widget, so the room it takes can be measured. Taps run
 * against a fake tunnel engine under controlled time, and the results are read from the engine's
 * call counts, the router's location or the open overlay. The issue reaches the row through
 * setIssue and the rest of the app through homeIssueProvider, so tap tests set both.
 */
#include "app/features/home/ios_issue_actions.h"
#include "app/routing/routing_entries.h"
#include "app/tunnel/tunnel_entries.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/routing/router.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/views/qox_button.h"
#include "tests/app/features/menu/menu_fixture.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using core::SubscriptionPhase;
using core::TunnelState;

class IssueActionsTest : public ScreenTest {
 protected:
  IssueActionsTest() {
    // Captures this rather than the account, so the member is read each time the overrides are
    // applied.
    moreOverrides = [this](Overrides& overrides) { overrides.accountState = account; };
    service->publish(snapshotOf(SubscriptionPhase::ready, twoLocations()));
  }
  // Rebuilds with default preferences plus the consent. Call it before make(), so that the row is
  // created with the ref() in force after the rebuild.
  void giveConsent() {
    core::UserPrefs::Changes changes;
    changes.dataConsent = true;
    rebuild(core::UserPrefs::defaults().copyWith(changes));
  }
  // The column has no spacing and ends in a stretch, so the marker sits directly under the row and
  // spare height goes below both. The page is the parent of the row and the marker and deletes
  // them with itself.
  IosIssueActions* make(std::optional<HomeIssue> issue, bool hidden = false,
                        QSize size = QSize(390, 200)) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(0);
    actions = new IosIssueActions(ref(), issue, hidden, page);
    column->addWidget(actions);
    below = new QWidget(page);
    below->setFixedHeight(10);
    column->addWidget(below);
    column->addStretch(1);
    mount(page, size);
    overlays();
    settle();
    return actions;
  }
  // isVisible() also needs every ancestor to be shown, so this is meaningful only once the page is
  // mounted.
  bool shows(QWidget* button) const { return button->isVisible(); }
  // The issue the home screen reads, set directly.
  void issueIs(std::optional<HomeIssue> issue) {
    homeIssueProvider(ref()).set(issue);
    // The row displays the issue it is handed, so setting the provider alone would not be enough
    // here.
    actions->setIssue(issue, false);
    settle();
  }

  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  IosIssueActions* actions = nullptr;
  // Marker under the row; its distance from the row's top is the height the row takes.
  QWidget* below = nullptr;
};

// The hidden flag overrides the issue: connection offers both buttons, but none when hidden is
// true. An update that is required offers none either way round the flag's false value, as its row
// shows.
TEST_F(IssueActionsTest, EachIssueOffersItsButtons) {
  const struct {
    const char* name;
    std::optional<HomeIssue> issue;
    bool hidden;
    bool tryAgain;
    bool anotherServer;
  } cases[] = {
      {"nothing", std::nullopt, false, false, false},
      {"update required", HomeIssue::updateRequired, false, false, false},
      {"permission", HomeIssue::permission, false, true, false},
      {"offline", HomeIssue::offline, false, true, false},
      {"offline while checking", HomeIssue::offline, true, false, false},
      {"storage", HomeIssue::storage, false, true, false},
      {"legacy check", HomeIssue::legacyCheck, false, true, false},
      {"servers", HomeIssue::servers, false, true, false},
      {"server unavailable", HomeIssue::serverUnavailable, false, true, true},
      {"connection", HomeIssue::connection, false, true, true},
      {"connection while connecting", HomeIssue::connection, true, false, false},
      {"reconnecting", HomeIssue::reconnecting, false, true, true},
      {"watchdog off", HomeIssue::watchdogOff, false, true, true},
  };
  // One row widget goes through all the cases, so buttons must disappear as well as appear. It
  // starts with "Try again" showing, which the first case has to take away.
  make(HomeIssue::servers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions->setIssue(c.issue, c.hidden);
    settle();
    EXPECT_EQ(IosIssueActions::offersTryAgain(c.issue, c.hidden), c.tryAgain);
    EXPECT_EQ(IosIssueActions::offersAnotherServer(c.issue, c.hidden), c.anotherServer);
    EXPECT_EQ(shows(actions->tryAgainButton()), c.tryAgain);
    EXPECT_EQ(shows(actions->anotherServerButton()), c.anotherServer);
    // Without buttons the row takes no room.
    const int room = below->y() - actions->y();
    // tryAgain alone decides whether there is a row, since no case offers another server without
    // it.
    if (c.tryAgain) {
      EXPECT_GE(room, IosIssueActions::kMinButtonHeight);
    } else {
      EXPECT_EQ(room, 0);
    }
    for (QoxButton* button : {actions->tryAgainButton(), actions->anotherServerButton()}) {
      // A hidden button need not have been laid out, so its size says nothing.
      if (!shows(button)) continue;
      EXPECT_GE(button->width(), IosIssueActions::kMinButtonWidth);
      EXPECT_GE(button->height(), IosIssueActions::kMinButtonHeight);
      EXPECT_EQ(button->kind(), ButtonKind::text);
    }
  }
}

TEST_F(IssueActionsTest, ButtonsSpeakTheViewsLanguage) {
  make(HomeIssue::connection);
  EXPECT_EQ(actions->tryAgainButton()->text(), "Try again");
  EXPECT_EQ(actions->anotherServerButton()->text(), "Another server");
  screenshot(QStringLiteral("home-issue-actions"));
  // The same row is read again afterwards, so it has to change its texts in place.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(actions->tryAgainButton()->text(), QString::fromUtf8("Повторить"));
  EXPECT_EQ(actions->anotherServerButton()->text(), QString::fromUtf8("Другой сервер"));
  screenshot(QStringLiteral("home-issue-actions"));
}

TEST_F(IssueActionsTest, ButtonsStandCentredAndWrapWhenShort) {
  make(HomeIssue::serverUnavailable);
  QoxButton* retry = actions->tryAgainButton();
  QoxButton* other = actions->anotherServerButton();
  for (const int width : {390, 200}) {
    SCOPED_TRACE(width);
    resizeHost(QSize(width, 200));
    settle();
    // 300 merely separates the two widths tried here; it is not the width at which the row wraps.
    const bool wraps = width < 300;
    EXPECT_EQ(actions->wrapped(), wraps);
    if (wraps) {
      EXPECT_GE(other->y(), retry->geometry().bottom());
      EXPECT_NEAR(retry->geometry().center().x(), actions->width() / 2.0, 1);
      EXPECT_NEAR(other->geometry().center().x(), actions->width() / 2.0, 1);
    } else {
      EXPECT_EQ(retry->y(), other->y());
      // For a centred pair the left gap equals the right one, so x plus right is about the width.
      // QRect::right() is the last pixel inside: in a width of 390, a pair from 95 to 294 gives
      // 389, hence the tolerance.
      EXPECT_LT(retry->x(), other->x());
      // The pair as a whole is centred.
      EXPECT_NEAR(retry->x() + other->geometry().right(), actions->width(), 2);
    }
    EXPECT_LE(other->geometry().right(), actions->width());
    screenshot(QStringLiteral("home-issue-actions-%1").arg(wraps ? "wrapped" : "row"));
  }
}

TEST_F(IssueActionsTest, TryAgainRetriesTheServerOrTriesTheHomeActionAgain) {
  // Both with the tunnel up: a retry of the server goes down and up again, the home action's
  // try-again (through the ball's rule) only disconnects.
  const struct {
    const char* name;
    HomeIssue issue;
    int stops;
    int starts;
  } cases[] = {
      {"server unavailable", HomeIssue::serverUnavailable, 1, 2},
      {"connection", HomeIssue::connection, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Null on the first pass. Later this deletes the previous page with its row and marker before
    // the rebuild; the pointers are stale until make() sets them again.
    if (actions) delete actions->parentWidget();
    // A new engine starts the counts afresh, so the stops and starts of one case do not add to the
    // next.
    engine = std::make_shared<FakeTunnelEngine>(scheduler);
    // Without consent, a tap for the connection issue would lead to the consent screen instead, as
    // the next test shows.
    giveConsent();
    make(c.issue);
    launchTask(tunnelControllerProvider(ref()).connect());
    advance(std::chrono::seconds(10));
    // The counts below mean something only from a connected tunnel: its one start is included in
    // them, so a server retry gives 1 stop and 1 + 1 = 2 starts.
    ASSERT_EQ(tunnelStateProvider(ref()).get()->state, TunnelState::connected);
    // Set after connecting, so the tap sees this issue whatever happened to it on the way.
    issueIs(c.issue);
    click(actions->tryAgainButton());
    advance(std::chrono::seconds(5));
    EXPECT_EQ(engine->count("stop"), c.stops);
    EXPECT_EQ(engine->count("start"), c.starts);
  }
}

// giveConsent() is not called, so the tap must open the consent screen and leave the engine
// unstarted.
TEST_F(IssueActionsTest, TryAgainAsksForTheDataConsentWhenItWasNeverGiven) {
  make(HomeIssue::connection);
  issueIs(HomeIssue::connection);
  click(actions->tryAgainButton());
  settle();
  EXPECT_EQ(routerProvider(ref()).location(), "/consent");
  EXPECT_EQ(engine->count("start"), 0);
}

TEST_F(IssueActionsTest, AnotherServerOpensTheLocationSheet) {
  make(HomeIssue::connection);
  click(actions->anotherServerButton());
  settle();
  // An assertion that ends the test, because the next line dereferences the top view.
  ASSERT_EQ(overlays().count(), 1u);
  EXPECT_EQ(overlays().topView()->objectName(), "server-sheet");
}

}  // namespace
}  // namespace qox::app::testing
