/*
 * Checks how the app turns the engine's reports into the state it shows, the failure it publishes,
 * the session clock and the stops it sends by itself. A test publishes a status on the fake
 * engine, lets pending work run with settle(), and moves virtual time where a delay matters. The
 * last tests look at the container: what an entry gives without overrides, and that the engine is
 * disposed together with it.
 */
#include <gtest/gtest.h>

#include "app/container/container_entries.h"
#include "app/container/unimplemented_error.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/prefs_store.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/engine/session_clock.h"
#include "core/engine/tunnel_engine.h"
#include "core/prefs/user_prefs.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"
#include "tests/app/state/tunnel_fixture.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;
using core::TunnelStatus;
using Start = FakeTunnelEngine::Start;
using Lines = std::vector<std::string>;

class TunnelStateTest : public TunnelFixture {};

TEST_F(TunnelStateTest, ATunnelThatComesUpAfterACancelIsStoppedAgain) {
  auto& cancelled = cancelledProvider(c());
  cancelled.mark();
  // Connecting is only hidden behind the flag; the stop waits until the engine reports connected,
  // and is then sent once.
  engine->publish(TunnelStatus::of(TunnelState::connecting));
  settle();
  EXPECT_EQ(tunnelStatusProvider(c()).get()->state, TunnelState::connecting);
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_EQ(engine->count("stop"), 0);

  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  EXPECT_EQ(engine->count("stop"), 1);
  EXPECT_FALSE(cancelled.get());  // the stop reported the tunnel down
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_TRUE(journal().empty());
}

TEST_F(TunnelStateTest, AFailingStopAfterACancelIsPublishedAndTriedAgain) {
  // The stalled-start flag leads to the same stop and retry as a user's cancel. The scripted stops
  // are used in order: a text is a refusal, the empty optional a stop that works.
  auto& stalled = startStalledProvider(c());
  stalled.mark();
  engine->stops = {std::string("stop refused"), std::nullopt};
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  EXPECT_EQ(engine->count("stop"), 1);
  // The engine says error, not disconnected: the app must not look idle without a reason.
  EXPECT_EQ(failure(), (ConnectFailure{ConnectFailureKind::connection, "stop refused", true}));
  EXPECT_EQ(journal(), Lines{"warn: engine call failed: stop refused"});
  // The retry is due 900 ms after the refusal: one microsecond earlier the count must still be 1.
  advance(900ms - 1us);
  EXPECT_EQ(engine->count("stop"), 1);
  advance(1us);
  settle();
  EXPECT_EQ(engine->count("stop"), 2);
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_EQ(failure(), std::nullopt);
  advance(1min);
  EXPECT_EQ(engine->count("stop"), 2);
}

TEST_F(TunnelStateTest, StopRetriesEndAfterThreeOrWhenTheUserActs) {
  cancelledProvider(c()).mark();
  // Four refusals are scripted but only three are used, so the limit comes from the app and not
  // from the script running out.
  engine->stops = {std::string("no"), std::string("no"), std::string("no"), std::string("no")};
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  advance(1min);
  EXPECT_EQ(engine->count("stop"), CancelledNotifier::kStopAttempts);
  EXPECT_EQ(journalCount("warn: engine call failed: no"), 3);
  ASSERT_TRUE(failure());

  // A new connect clears the flag: a retry under way stops there.
  engine->stops = {std::string("no"), std::string("no")};
  cancelledProvider(c()).mark();
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  // The count runs on from the first part: 3 stops there and 1 here. The flag is then cleared
  // while the next attempt still waits for its delay.
  EXPECT_EQ(engine->count("stop"), 4);
  cancelledProvider(c()).clear();
  advance(1min);
  EXPECT_EQ(engine->count("stop"), 4);
}

TEST_F(TunnelStateTest, TheSessionClockSurvivesReconnectingAndRestartsAfterADrop) {
  auto& clock = sessionClockProvider(c());
  EXPECT_EQ(clock.elapsed(), 0s);
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  advance(10s);
  EXPECT_EQ(clock.elapsed(), 10s);

  monitor->setOnline(false);
  settle();
  EXPECT_EQ(shown(), TunnelState::reconnecting);
  // Reconnecting keeps the start of the connection, 10 s ago, so it does not count as a new
  // session.
  EXPECT_EQ(tunnelStateProvider(c()).get()->since, scheduler.now() - 10s);
  advance(5s);
  EXPECT_EQ(clock.elapsed(), 10s);  // paused
  monitor->setOnline(true);
  settle();
  advance(5s);
  // 10 s before the break plus 5 s after it; the 5 s offline are left out.
  EXPECT_EQ(clock.elapsed(), 15s);  // resumed with the time kept

  engine->publish(TunnelStatus::of(TunnelState::disconnected));
  settle();
  EXPECT_EQ(clock.elapsed(), 0s);
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  advance(3s);
  EXPECT_EQ(clock.elapsed(), 3s);
}

TEST_F(TunnelStateTest, TheFirstProbeRunsOnceAndFindsARunningTunnel) {
  engine->running = true;
  auto status = std::make_shared<core::TunnelStatusPtr>();
  auto again = std::make_shared<core::TunnelStatusPtr>();
  // The lambda captures nothing and takes the shared result by value, so the running coroutine
  // depends neither on the closure nor on this scope to keep the result alive.
  const auto probe = [](AppContainer& c,
                        std::shared_ptr<core::TunnelStatusPtr> out) -> QCoro::Task<> {
    *out = co_await engineProbeProvider(c);
  };
  auto first = launch(probe(c(), status));
  auto second = launch(probe(c(), again));
  settle();
  ASSERT_TRUE(first->done && second->done);
  ASSERT_TRUE(*status);
  EXPECT_EQ(*again, *status) << "every awaiter gets the one answer";
  EXPECT_EQ((*status)->state, TunnelState::connected);
  // The probe finds that a tunnel runs but not since when, so the start stays empty.
  EXPECT_EQ((*status)->since, std::nullopt);
  EXPECT_EQ(engine->count("refresh"), 1);
  EXPECT_EQ(shown(), TunnelState::connected);
}

TEST_F(TunnelStateTest, AFailingProbeReachesItsAwaiters) {
  engine->refreshFailure = "helper gone";
  auto run =
      launch([](AppContainer& c) -> QCoro::Task<> { co_await engineProbeProvider(c); }(c()));
  settle();
  ASSERT_TRUE(run->done);
  EXPECT_TRUE(run->error);
}

TEST_F(TunnelStateTest, EntriesTheProgramEntryMustGiveFailWithTheirNames) {
  // This container gets a scheduler and no overrides, so each entry shows either its own default
  // or its refusal.
  AppContainer bare(scheduler);
  auto nameOf = [](auto&& use) -> std::string {
    try {
      use();
    } catch (const UnimplementedError& e) {
      EXPECT_EQ(e.text(), "UnimplementedError: " + e.message());
      return e.message();
    }
    return "no error";
  };
  EXPECT_EQ(nameOf([&] { subscriptionStoreProvider(bare); }), "subscriptionStoreProvider");
  EXPECT_EQ(nameOf([&] { subscriptionServiceProvider(bare); }), "subscriptionServiceProvider");
  EXPECT_EQ(nameOf([&] { prefsStoreProvider(bare); }), "prefsStoreProvider");
  EXPECT_EQ(nameOf([&] { networkMonitorProvider(bare); }), "networkMonitorProvider");
  // A derived entry fails with the name of the entry it reads, which is the one that has to be
  // given.
  EXPECT_EQ(nameOf([&] { homeIssueProvider(bare); }), "subscriptionServiceProvider");
  EXPECT_EQ(nameOf([&] { userPrefsProvider(bare); }), "prefsStoreProvider");
  // The rest have values of their own.
  EXPECT_EQ(initialUserPrefsProvider(bare), core::UserPrefs::defaults());
  EXPECT_EQ(clashApiSecretProvider(bare).size(), 32u);
  EXPECT_EQ(clashApiSecretProvider(bare), clashApiSecretProvider(bare));
  EXPECT_EQ(engineStartTimeoutProvider(bare), 30s);
  EXPECT_EQ(retryDelayProvider(bare), 900ms);
  EXPECT_NE(dynamic_cast<core::WindowsTunnelEngine*>(&tunnelEngineProvider(bare)), nullptr)
      << "the helper-driven engine";
  eventJournalProvider(bare).info("separate");
  EXPECT_TRUE(journal().empty());
}

TEST_F(TunnelStateTest, TheContainerDisposesTheEngineWhenItGoes) {
  tunnelStateProvider(c());
  settle();
  EXPECT_FALSE(engine->disposed);
  // The fixture shares the fake engine, so the flag can still be read after the container is gone.
  container.reset();
  EXPECT_TRUE(engine->disposed);
  rebuild(prefs());
}

}  // namespace
}  // namespace qox::app::testing
