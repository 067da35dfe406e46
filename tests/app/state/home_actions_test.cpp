/*
 * Taps the home ball and calls the retry actions against the fake engine, subscription service and
 * network monitor of TunnelFixture, and checks what each issue on screen leads to. An action is
 * started with launch, the clock is moved with settle or advance, and only then are its done and
 * error read. The journal, the engine's call counts and the pending kinds show which path it took.
 * Qt's messages are captured in a list shared by the whole process, which the fixture empties for
 * each test.
 */
#include "app/tunnel/home_actions.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "app/tunnel/tunnel_entries.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include "tests/app/state/tunnel_fixture.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;
using core::TunnelStatus;
using Start = FakeTunnelEngine::Start;
using Lines = std::vector<std::string>;
using Kinds = std::vector<std::optional<PendingKind>>;

// Static, because Qt takes the message handler as a plain function pointer that cannot carry a
// fixture with it.
std::vector<std::string>& debugLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Ignores the message type, so a warning lands in the list too and would break a test that
// compares the lines exactly.
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message) {
  debugLines().push_back(message.toStdString());
}

class HomeActionsTest : public TunnelFixture {
 protected:
  HomeActionsTest() {
    debugLines().clear();
    _previous = qInstallMessageHandler(captureDebug);
  }
  // Runs before the base fixture is torn down, so messages from that teardown go to the former
  // handler.
  ~HomeActionsTest() override { qInstallMessageHandler(_previous); }

  HomeActions& home() { return homeActionsProvider(c()); }
  std::optional<HomeIssue> issue() { return homeIssueProvider(c()).get(); }
  // A failed ASSERT in a helper ends only the helper; the calling test goes on and reports further
  // failures.
  void connected() {
    launch(controller().connect());
    settle();
    ASSERT_EQ(shown(), TunnelState::connected);
  }
  // Every value the pending wording takes from now on.
  std::shared_ptr<Kinds> watchPending() {
    // Shared with the listener, because the subscription lives in _watches until the fixture ends,
    // longer than the test's own variable.
    auto kinds = std::make_shared<Kinds>();
    _watches.push_back(pendingKindProvider(c()).listen(
        [kinds](const std::optional<PendingKind>& k) { kinds->push_back(k); }));
    return kinds;
  }
  // Builds the consent question's answer. meanwhile runs before the value is returned, so a test
  // can let something happen while the question is open.
  static AskConsent answer(std::optional<bool> value, std::function<void()> meanwhile = {}) {
    return [value, meanwhile]() -> QCoro::Task<std::optional<bool>> {
      if (meanwhile) meanwhile();
      co_return value;
    };
  }
  void giveConsent() { launch(userPrefsProvider(c()).acceptDataConsent()); }

 private:
  QtMessageHandler _previous = nullptr;
  std::vector<core::Subscription> _watches;
};

TEST_F(HomeActionsTest, TheBallCancelsAConnectAndDisconnectsATunnel) {
  engine->starts = {{Start::connect, "", 5s}};
  launch(controller().connect());
  settle();
  ASSERT_EQ(shown(), TunnelState::connecting);
  auto tap = launch(home().tapBall());
  // The start holds the engine for 5 s and a stop can enter only after that, so 10 s leave room
  // for both.
  advance(10s);
  EXPECT_TRUE(tap->done);
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_EQ(journal(), (Lines{"info: connect: auto", "info: connect cancelled"}));

  connected();
  tap = launch(home().tapBall());
  settle();
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_EQ(journal().back(), "info: disconnect");
}

TEST_F(HomeActionsTest, StorageAndLegacyIssuesAskTheSubscriptionOwner) {
  struct Case {
    core::SubscriptionPhase phase;
    HomeIssue issue;
    std::vector<std::string> calls;
  } cases[] = {
      {core::SubscriptionPhase::storageFailure, HomeIssue::storage, {"restore", "refresh"}},
      {core::SubscriptionPhase::legacyPending, HomeIssue::legacyCheck, {"refresh"}}};
  for (const auto& tc : cases) {
    // The service is shared by both rounds, so its calls are cleared to compare each round alone.
    service->calls.clear();
    service->publish(snapshotOf(tc.phase));
    settle();
    EXPECT_EQ(issue(), tc.issue);
    auto tap = launch(home().tapBall());
    settle();
    EXPECT_TRUE(tap->done);
    EXPECT_EQ(service->calls, tc.calls);
  }
  EXPECT_EQ(engine->count("start"), 0);
}

TEST_F(HomeActionsTest, WithoutConsentTheBallAsksFirst) {
  rebuild(prefs(false));
  // The cases share one fixture and run in order, so starts is a running total: it stays 0 for
  // three taps and becomes 1 at the last. The third case shows that the stored consent decides,
  // not the answer alone. The storing case has to come last, since the consent would remain for
  // any case after it.
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool stores;
    int starts;
  } cases[] = {{"declined", false, false, 0},
               {"no answer", std::nullopt, false, 0},
               {"accepted without storing it", true, false, 0},
               {"accepted", true, true, 1}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto tap = launch(home().tapBall(answer(tc.answer, [&] {
      if (tc.stores) giveConsent();
    })));
    settle();
    EXPECT_TRUE(tap->done);
    EXPECT_EQ(engine->count("start"), tc.starts);
  }
  EXPECT_EQ(shown(), TunnelState::connected);
}

TEST_F(HomeActionsTest, AConsentGivenWhileAnotherConnectRunsStartsNoSecond) {
  rebuild(prefs(false));
  engine->starts = {{Start::connect, "", 5s}};
  // Consent is stored and a connect is launched while the question is still open. When the answer
  // arrives, the tap finds that attempt and adds neither a start nor a journal line.
  auto tap = launch(home().tapBall(answer(true, [&] {
    giveConsent();
    launch(controller().connect());
  })));
  advance(10s);
  EXPECT_TRUE(tap->done);
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(journalCount("info: connect: "), 1);
}

TEST_F(HomeActionsTest, OfflineChecksTheNetworkBeforeConnecting) {
  monitor->setOnline(false);
  settle();
  ASSERT_EQ(issue(), HomeIssue::offline);
  auto kinds = watchPending();

  // The checks cover three results in turn: still offline ends the tap without a start, online
  // goes on to connect, and a string makes the check fail with that text.
  monitor->checks = {false};
  auto tap = launch(home().tapBall());
  settle();
  EXPECT_TRUE(tap->done);
  EXPECT_EQ(*kinds, (Kinds{PendingKind::checkingNetwork, std::nullopt}));
  EXPECT_EQ(engine->count("start"), 0);

  kinds->clear();
  monitor->checks = {true};
  tap = launch(home().tapBall());
  settle();
  EXPECT_TRUE(tap->done);
  EXPECT_EQ(*kinds, (Kinds{PendingKind::checkingNetwork, PendingKind::connecting, std::nullopt}));
  EXPECT_EQ(shown(), TunnelState::connected);

  // The tunnel from the second check has to be down again, because being offline is an issue only
  // while disconnected.
  launch(controller().disconnect());
  monitor->setOnline(false);
  settle();
  monitor->checks = {std::string("no adapter")};
  tap = launch(home().tapBall());
  settle();
  EXPECT_TRUE(tap->done);
  // The failed check ends in a debug line and is not passed on to the caller of the tap.
  EXPECT_FALSE(tap->error);
  EXPECT_EQ(debugLines(), Lines{"home: offline check failed: no adapter"});
}

TEST_F(HomeActionsTest, ServersRefreshesAndConnectsWhenTheCatalogCameBack) {
  service->publish(snapshotOf(core::SubscriptionPhase::unreachable));
  settle();
  ASSERT_EQ(issue(), HomeIssue::servers);
  // The refresh emits the catalog just before it completes.
  service->onRefresh = [&] {
    service->publish(snapshotOf(core::SubscriptionPhase::ready, twoLocations()));
  };
  // One tap does both steps: the refresh brings back a ready catalog, and the same action then
  // connects.
  auto tap = launch(home().tapBall());
  settle();
  EXPECT_TRUE(tap->done);
  EXPECT_EQ(service->calls, Lines{"refresh"});
  EXPECT_EQ(shown(), TunnelState::connected);
  EXPECT_EQ(pendingKindProvider(c()).get(), std::nullopt);
}

TEST_F(HomeActionsTest, AnUnsupportedProfileIsAServersIssueAndAFailedRefreshOnlyLogs) {
  service->publish(snapshotOf(core::SubscriptionPhase::ready, unsupportedProfile()));
  settle();
  // The catalog is ready and has locations, so the issue appears only once a connect has failed on
  // the profile.
  launch(controller().connect());
  settle();
  ASSERT_EQ(issue(), HomeIssue::servers);
  service->refreshError = "catalog unreachable";
  auto tap = launch(home().tapBall());
  settle();
  EXPECT_TRUE(tap->done);
  EXPECT_FALSE(tap->error);
  EXPECT_EQ(service->calls, Lines{"refresh"});
  EXPECT_EQ(debugLines(), Lines{"home: servers refresh failed: catalog unreachable"});
  EXPECT_EQ(pendingKindProvider(c()).get(), std::nullopt);
}

// tryAgain has to stop the held tunnel before it connects, which shows as a disconnect between the
// two connects in the journal. A tap on the ball afterwards disconnects and adds no connect.
TEST_F(HomeActionsTest, AHeldTunnelIsRetriedByTryAgainAndOnlyStoppedByTheBall) {
  connected();
  watchdogHoldingProvider(c()).set(true);
  EXPECT_EQ(issue(), HomeIssue::reconnecting);
  auto run = launch(home().tryAgain({}));
  settle();
  EXPECT_TRUE(run->done);
  EXPECT_EQ(journal(), (Lines{"info: connect: auto", "info: disconnect", "info: connect: auto"}));
  EXPECT_EQ(shown(), TunnelState::connected);

  run = launch(home().tapBall());
  settle();
  EXPECT_EQ(journal().back(), "info: disconnect");
  EXPECT_EQ(shown(), TunnelState::disconnected);
}

TEST_F(HomeActionsTest, ARetryKeepsItsIssueOnScreenUntilItEnds) {
  connected();
  markServerUnavailable();
  ASSERT_EQ(issue(), HomeIssue::serverUnavailable);
  // Set after connected() so that the slow script is used by the retry and not by the first
  // connect.
  engine->starts = {{Start::connect, "", 5s}};
  auto run = launch(home().retryServer());
  advance(1s);
  EXPECT_FALSE(serverMarked());  // cleared by the disconnect
  // At 1 s the mark that caused the issue is gone and the start has 4 s left, so the issue shown
  // is one the retry holds on to. By 6 s the start has ended and the issue goes with it.
  EXPECT_EQ(issue(), HomeIssue::serverUnavailable);
  EXPECT_EQ(pendingKindProvider(c()).get(), PendingKind::connecting);
  advance(5s);
  EXPECT_TRUE(run->done);
  EXPECT_EQ(issue(), std::nullopt);
  EXPECT_EQ(pendingKindProvider(c()).get(), std::nullopt);
}

TEST_F(HomeActionsTest, ARetryWhoseStopFailsDoesNotConnect) {
  connected();
  engine->stops = {std::string("stop refused")};
  auto run = launch(home().retryServer());
  settle();
  EXPECT_TRUE(run->done);
  // The one start is that of connected(); connecting after a failed stop would make it two.
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(issue(), HomeIssue::connection);
  EXPECT_EQ(failure()->message, "stop refused");
}

// An empty script list makes the fake connect, so three entries keep up to three starts failing.
TEST_F(HomeActionsTest, ARetryPassesItsErrorOnAfterResetting) {
  engine->starts = {
      {Start::engineError, "boom"}, {Start::engineError, "boom"}, {Start::engineError, "boom"}};
  launch(controller().connect());
  advance(5s);
  ASSERT_EQ(issue(), HomeIssue::connection);
  nat64Fails = true;
  auto tap = launch(home().tapBall());
  settle();
  ASSERT_TRUE(tap->done);
  // Unlike a failed refresh or network check, this error reaches the caller. The pending kind and
  // the attempt flag are still reset, or the screen would go on showing a running attempt.
  EXPECT_TRUE(tap->error);
  EXPECT_EQ(pendingKindProvider(c()).get(), std::nullopt);
  EXPECT_EQ(issue(), std::nullopt);  // the connect cleared the failure before it raised
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
}

TEST_F(HomeActionsTest, PermissionRetriesWaitForThePermission) {
  // The second script is meant for the tap, so the denied permission must not lead to another
  // start on its own.
  engine->starts = {{Start::stateError, "vpn permission denied"}, {Start::connect, "", 5s}};
  launch(controller().connect());
  settle();
  ASSERT_EQ(issue(), HomeIssue::permission);
  auto kinds = watchPending();
  auto tap = launch(home().tapBall());
  advance(10s);
  EXPECT_TRUE(tap->done);
  // The first kind is taken from the issue being retried, before the 5 s start has ended. Only the
  // first and last values are checked; the ones between are left open.
  EXPECT_EQ(kinds->front(), PendingKind::waitingPermission);
  EXPECT_EQ(kinds->back(), std::nullopt);
  EXPECT_EQ(shown(), TunnelState::connected);
}

}  // namespace
}  // namespace qox::app::testing
