/*
 * Runs the tunnel controller against a scripted engine on a fake clock and checks what it
 * publishes, journals and asks of the engine. A test queues start or stop results, launches a
 * controller call, and moves time with settle or advance; the call's effects are then read from
 * the providers, the journal and the engine's recorded calls. Each start takes the next queued
 * script, and once the queue is empty a start simply connects. The scripts must therefore be
 * queued before the call that uses them.
 */
#include <gtest/gtest.h>

#include "app/prefs/prefs_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/state_error.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/engine/tunnel_status.h"
#include "tests/app/state/tunnel_fixture.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;
using core::TunnelStatus;
using Start = FakeTunnelEngine::Start;
using Lines = std::vector<std::string>;

class TunnelControllerTest : public TunnelFixture {};

TEST_F(TunnelControllerTest, WithoutACatalogOrConsentConnectDoesAlmostNothing) {
  // The first half has no catalog at all: connect returns without a journal line, a new attempt
  // generation or a counted user action.
  service->publish(snapshotOf(core::SubscriptionPhase::empty));
  settle();
  auto run = launch(controller().connect());
  settle();
  EXPECT_TRUE(run->done);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(controller().attemptGeneration(), 0u);
  EXPECT_EQ(controller().userActions(), 0u);
  EXPECT_FALSE(attemptInFlightProvider(c()).get());

  // Now a catalog is there and only the consent is missing, so the early return can have no other
  // cause. This one does leave a journal line.
  service->publish(snapshotOf(core::SubscriptionPhase::ready, twoLocations()));
  rebuild(prefs(false));
  settle();
  run = launch(controller().connect());
  settle();
  EXPECT_TRUE(run->done);
  EXPECT_EQ(journal(), Lines{"info: connect: no data consent"});
  EXPECT_EQ(engine->count("start"), 0);
}

TEST_F(TunnelControllerTest, ASuccessfulConnectShowsConnectedAndSettlesTheAutomaticGroup) {
  // The engine connects one second after start, which leaves a moment to see the attempt in flight
  // before it ends.
  engine->starts = {{Start::connect, "", 1s}};
  auto run = launch(controller().connect());
  settle();
  EXPECT_TRUE(attemptInFlightProvider(c()).get());
  EXPECT_EQ(shown(), TunnelState::connecting);
  advance(1s);
  ASSERT_TRUE(run->done);
  EXPECT_EQ(journal(), Lines{"info: connect: auto"});
  EXPECT_EQ(shown(), TunnelState::connected);
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  EXPECT_EQ(failure(), std::nullopt);
  // One connect settles the automatic group once; the time-out test below expects zero.
  EXPECT_EQ(settles, 1);
  ASSERT_EQ(engine->configurations.size(), 1u);
  EXPECT_EQ(engine->configurations[0]["experimental"]["clash_api"]["secret"], kSecret);
  EXPECT_EQ(engine->argsOf("start"), Lines{"auto"});
  EXPECT_EQ(controller().userActions(), 1u);
}

TEST_F(TunnelControllerTest, TwoFailedStartsThenSuccessRepeatQuietly) {
  // Two queued failures cover the first two starts; the third finds the queue empty and connects.
  engine->starts = {{Start::engineError, "handshake failed"},
                    {Start::engineError, "handshake failed"}};
  auto run = launch(controller().connect());
  advance(5s);
  ASSERT_TRUE(run->done);
  EXPECT_EQ(journal(), Lines{"info: connect: auto"});
  // Failures that are still going to be repeated are not journaled; a warning appears only when
  // the whole sequence has failed.
  EXPECT_EQ(journalCount("warn: connect failed ("), 0);
  const auto starts = engine->timesOf("start");
  ASSERT_EQ(starts.size(), 3u);
  // The pause between starts is about a second. The bound sits a little below that, so it proves a
  // pause exists without fixing its exact length.
  EXPECT_GE(starts[1] - starts[0], 900ms);
  EXPECT_GE(starts[2] - starts[1], 900ms);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  EXPECT_EQ(shown(), TunnelState::connected);
}

TEST_F(TunnelControllerTest, AnErrorBetweenRepeatsShowsConnecting) {
  engine->starts = {{Start::engineError, "handshake failed"}};
  auto run = launch(controller().connect());
  settle();
  // The raw status says error, but the shown one stays at connecting while the attempt is in
  // flight, so the user sees no flicker between repeats.
  EXPECT_EQ(tunnelStatusProvider(c()).get()->state, TunnelState::error);
  EXPECT_EQ(shown(), TunnelState::connecting);
  advance(1s);
  EXPECT_TRUE(run->done);
}

TEST_F(TunnelControllerTest, FinalFailuresArePublishedOnceWithTheirKind) {
  // Each case gives the scripted starts, the network state, the number of starts expected and the
  // one failure published at the end. Connection failures stop after three starts, while offline
  // and permission failures stop after the first. The first case queues a fourth failure, so the
  // limit there cannot come from the script running out.
  struct Case {
    const char* name;
    std::deque<FakeTunnelEngine::StartScript> starts;
    bool online;
    int startsMade;
    ConnectFailure published;
  } cases[] = {
      {"three connection failures",
       {{Start::engineError, "boom"},
        {Start::engineError, "boom"},
        {Start::engineError, "boom"},
        {Start::engineError, "boom"}},
       true,
       3,
       {ConnectFailureKind::connection, "boom", true}},
      {"offline is not repeated",
       {{Start::engineError, "no route"}},
       false,
       1,
       {ConnectFailureKind::offline, "no route", true}},
      {"permission is not repeated",
       {{Start::stateError, StateError::kVpnPermissionDenied}},
       true,
       1,
       {ConnectFailureKind::permission, "vpn permission denied", true}},
      {"another state error is classified",
       {{Start::stateError, "busy"}, {Start::stateError, "busy"}, {Start::stateError, "busy"}},
       true,
       3,
       {ConnectFailureKind::connection, "busy", true}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every case needs its own journal and engine, or lines and start counts of the case before
    // would add up. The rebuild comes after both are replaced and the network state is set, so the
    // new controller works with them.
    eventJournal = std::make_shared<core::EventJournal>(scheduler.clock());
    engine = std::make_shared<FakeTunnelEngine>(scheduler);
    engine->starts = tc.starts;
    monitor->setOnline(tc.online);
    rebuild(prefs());
    settle();
    auto run = launch(controller().connect());
    // A minute is far longer than the pauses between three starts, so the sequence has ended by
    // now and an extra start would be counted.
    advance(1min);
    ASSERT_TRUE(run->done);
    EXPECT_EQ(engine->count("start"), tc.startsMade);
    EXPECT_EQ(failure(), tc.published);
    const std::string line = "warn: connect failed (" +
                             std::string(connectFailureKindName(tc.published.kind)) +
                             "): " + tc.published.message;
    // Exactly one warning is expected even when three starts failed.
    EXPECT_EQ(journal(), (Lines{"info: connect: auto", line}));
    EXPECT_FALSE(attemptInFlightProvider(c()).get());
  }
}

TEST_F(TunnelControllerTest, ARejectedProfileFailsBeforeTheEngineIsAsked) {
  service->publish(snapshotOf(core::SubscriptionPhase::ready, unsupportedProfile()));
  settle();
  auto run = launch(controller().connect());
  settle();
  ASSERT_TRUE(run->done);
  // The profile is checked before the engine is called, so a rejected one costs no start and is
  // not repeated.
  EXPECT_EQ(engine->count("start"), 0);
  ASSERT_TRUE(failure());
  EXPECT_EQ(failure()->kind, ConnectFailureKind::connection);
  EXPECT_FALSE(failure()->retryable);
  // Only the fixed beginning is compared, because the rest of the message carries the reason for
  // the rejection.
  EXPECT_TRUE(failure()->message.starts_with("This subscription's profile is not supported: "));
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("error: profile rejected: "));
  // The rejection is journaled as an error first, then the usual failure warning follows with the
  // same message that was published.
  EXPECT_EQ(lines[2], "warn: connect failed (connection): " + failure()->message);
}

TEST_F(TunnelControllerTest, AStartThatNeverConnectsStallsThirtySecondsAfterStartReturned) {
  // This start takes two seconds to return and never reports a connection. The limit of 30 seconds
  // counts from the return, so the stop falls at 2 + 30 = 32 seconds, not at 30.
  engine->starts = {{Start::silent, "", 2s}};
  std::vector<bool> stalled;
  // The flag rises and falls again before the final checks, so its changes are collected as they
  // happen; reading it at the end would show only false.
  auto watch = startStalledProvider(c()).state().listen([&](bool v) { stalled.push_back(v); });
  auto run = launch(controller().connect());
  advance(2s);  // start returns now
  // One microsecond short of the limit nothing may have happened yet; the next microsecond brings
  // the time-out.
  advance(30s - 1us);
  EXPECT_FALSE(run->done);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_EQ(engine->count("stop"), 0);
  advance(1us);
  settle();
  ASSERT_TRUE(run->done);
  EXPECT_EQ(failure(), (ConnectFailure{ConnectFailureKind::connection,
                                       "the engine did not start in time", false}));
  // A time-out is final: it is published as not retryable and no second start follows.
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(engine->count("stop"), 1);
  EXPECT_EQ(engine->timesOf("stop")[0], 32s);
  // Marked stalled, then lowered by the engine reporting the tunnel down.
  EXPECT_EQ(stalled, (std::vector<bool>{true, false}));
  EXPECT_EQ(shown(), TunnelState::disconnected);
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  EXPECT_EQ(journal(),
            (Lines{"info: connect: auto",
                   "warn: connect failed (connection): the engine did not start in time"}));
}

TEST_F(TunnelControllerTest, ATimeOutWhileTheEngineRunsCountsAsSuccess) {
  // No connection is reported here either, but the engine is running when the limit passes. The
  // attempt then ends without a failure, and the working tunnel is not stopped.
  engine->starts = {{Start::silentRunning}};
  auto run = launch(controller().connect());
  advance(30s);
  settle();
  ASSERT_TRUE(run->done);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_EQ(engine->count("stop"), 0);
  EXPECT_FALSE(startStalledProvider(c()).get());
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  EXPECT_EQ(settles, 0);  // no settle after a time-out
}

TEST_F(TunnelControllerTest, ATimeOutWhoseStopFailsIsJournaled) {
  engine->starts = {{Start::silent}};
  // A string in the stop queue makes that stop fail with this message.
  engine->stops = {std::string("helper gone")};
  auto run = launch(controller().connect());
  advance(31s);
  ASSERT_TRUE(run->done);
  // The failing stop adds its own line before the time-out is reported, and it does not replace
  // the time-out as the published reason.
  EXPECT_EQ(journal(),
            (Lines{"info: connect: auto", "warn: engine call failed: helper gone",
                   "warn: connect failed (connection): the engine did not start in time"}));
}

TEST_F(TunnelControllerTest, CancelDuringTheRetryPauseEndsTheSequence) {
  engine->starts = {{Start::engineError, "boom"}};
  auto run = launch(controller().connect());
  settle();
  EXPECT_EQ(shown(), TunnelState::connecting);
  auto cancel = launch(controller().cancel());
  // These checks come before any settle: cancel must lower the flag and change the shown state at
  // once, without waiting for the engine's stop.
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  EXPECT_TRUE(cancelledProvider(c()).get());
  EXPECT_EQ(shown(), TunnelState::disconnected);
  // Five seconds go well past the retry pause. A sequence that was still alive would start again
  // here, and with the queue empty it would connect.
  advance(5s);
  EXPECT_TRUE(run->done);
  EXPECT_TRUE(cancel->done);
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(engine->count("stop"), 1);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_EQ(journal(), (Lines{"info: connect: auto", "info: connect cancelled"}));
  // The connect and the cancel count as one user action each.
  EXPECT_EQ(controller().userActions(), 2u);
}

TEST_F(TunnelControllerTest, CancelOutsideConnectingDoesNothing) {
  // Nothing is connecting, so the cancel is neither journaled nor counted and the engine is not
  // asked to stop.
  auto run = launch(controller().cancel());
  settle();
  EXPECT_TRUE(run->done);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(engine->count("stop"), 0);
  EXPECT_EQ(controller().userActions(), 0u);
}

TEST_F(TunnelControllerTest, ASecondConnectReplacesTheFirstWhileItWaits) {
  // The first start stays silent, so its connect is still waiting when the second one arrives.
  engine->starts = {{Start::silent}, {Start::connect}};
  auto first = launch(controller().connect());
  advance(1s);
  EXPECT_FALSE(first->done);
  auto second = launch(controller().connect());
  settle();
  // The replaced connect completes as well, instead of waiting for its own limit.
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(second->done);
  // A minute passes the first attempt's limit of 30 seconds. If its time-out were still active, it
  // would show up below as a stop or a failure.
  advance(1min);
  EXPECT_EQ(engine->count("start"), 2);
  EXPECT_EQ(engine->count("stop"), 0);
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_EQ(shown(), TunnelState::connected);
  EXPECT_FALSE(attemptInFlightProvider(c()).get());
  // Each connect takes a new generation, so two connects end at 2.
  EXPECT_EQ(controller().attemptGeneration(), 2u);
}

TEST_F(TunnelControllerTest, DisconnectStopsAndPublishesAFailingStop) {
  auto run = launch(controller().connect());
  settle();
  ASSERT_EQ(shown(), TunnelState::connected);
  // Queued only after the connect, so that it meets the stop made by disconnect.
  engine->stops = {std::string("stop refused")};
  run = launch(controller().disconnect());
  settle();
  ASSERT_TRUE(run->done);
  EXPECT_EQ(failure(), (ConnectFailure{ConnectFailureKind::connection, "stop refused", true}));
  EXPECT_EQ(journal(), (Lines{"info: connect: auto", "info: disconnect",
                              "warn: engine call failed: stop refused"}));
  // A disconnect is not a cancel, so the cancelled mark stays down even when the stop fails.
  EXPECT_FALSE(cancelledProvider(c()).get());

  // The failing stop is used up, so this one works, and the new disconnect also clears the failure
  // published before.
  run = launch(controller().disconnect());
  settle();
  EXPECT_EQ(failure(), std::nullopt);
  EXPECT_EQ(shown(), TunnelState::disconnected);
}

TEST_F(TunnelControllerTest, SelectingALocationSteersByTheShownState) {
  // Disconnected: only saved.
  auto run = launch(controller().selectLocation("de-1"));
  settle();
  EXPECT_EQ(selectedLocationProvider(c()).get(), "de-1");
  // The choice must reach the stored preferences, not just the provider.
  ASSERT_TRUE(prefsStore->text);
  EXPECT_TRUE(prefsStore->text->contains(R"("location":"de-1")"))
      << prefsStore->text->toStdString();
  EXPECT_EQ(journal(), Lines{"info: location: de-1"});
  EXPECT_EQ(engine->count("start") + engine->count("select"), 0);

  // Connected: switched in the running tunnel.
  run = launch(controller().connect());
  settle();
  EXPECT_EQ(engine->calls.back().arg, "de-1");
  // A running tunnel is switched with a select call; there is no stop or new start.
  run = launch(controller().selectLocation("nl-1"));
  settle();
  EXPECT_EQ(engine->calls.back().op, "select");
  EXPECT_EQ(engine->calls.back().arg, "nl-1");

  // Connecting: the connect starts again with the new choice.
  run = launch(controller().disconnect());
  settle();
  // Only the first start is silent. The restart caused by the new choice finds the queue empty and
  // connects.
  engine->starts = {{Start::silent}};
  auto connecting = launch(controller().connect());
  advance(1s);
  const auto generation = controller().attemptGeneration();
  run = launch(controller().selectLocation("de-1"));
  advance(1s);
  EXPECT_TRUE(connecting->done);
  EXPECT_TRUE(run->done);
  // A higher generation shows that a new attempt was made, rather than the old one being steered.
  EXPECT_GT(controller().attemptGeneration(), generation);
  EXPECT_EQ(engine->calls.back().op, "start");
  EXPECT_EQ(engine->calls.back().arg, "de-1");
  EXPECT_EQ(shown(), TunnelState::connected);
}

TEST_F(TunnelControllerTest, ASelectionNoLocationListsStartsOnAuto) {
  // The saved choice names a location that the catalog does not list, so the start falls back to
  // the automatic group.
  rebuild(prefs(true, "gone-1"));
  auto run = launch(controller().connect());
  settle();
  EXPECT_EQ(journal(), Lines{"info: connect: auto"});
  EXPECT_EQ(engine->argsOf("start"), Lines{"auto"});
}

TEST_F(TunnelControllerTest, ChoosingAutoAgainLeavesTheBackupRouteOnlyWhenOnIt) {
  auto run = launch(controller().connect());
  settle();
  // Auto is already chosen and the tunnel is on its normal route, so there is nothing to journal
  // or select.
  run = launch(controller().selectLocation("auto"));
  settle();
  EXPECT_EQ(journal(), Lines{"info: connect: auto"});
  EXPECT_EQ(engine->count("select"), 0);

  // The flag is set by hand to put the tunnel on the backup route. The same choice now sends one
  // select and lowers the flag.
  watchdogFallbackProvider(c()).set(true);
  run = launch(controller().selectLocation("auto"));
  settle();
  EXPECT_EQ(journal(),
            (Lines{"info: connect: auto", "info: location: auto, off the backup route"}));
  EXPECT_EQ(engine->count("select"), 1);
  EXPECT_FALSE(watchdogFallbackProvider(c()).onBackupRoute());
}

TEST_F(TunnelControllerTest, SelectInPlaceReportsARefusal) {
  engine->selectFailure = "the tunnel is not running";
  // Begins as true, so the false checked below must have come from the call.
  bool answer = true;
  // The wrapper stores the result, since launch takes a task without one. Both references are
  // passed as parameters, not captured: the coroutine keeps its parameters, while the captures of
  // a temporary lambda would be gone after this statement.
  auto run = launch([](TunnelController& tc, bool& out) -> QCoro::Task<> {
    out = co_await tc.selectInPlace("de-1");
  }(controller(), answer));
  settle();
  ASSERT_TRUE(run->done);
  EXPECT_FALSE(answer);
  EXPECT_EQ(journal(), Lines{"warn: select de-1 refused: the tunnel is not running"});
  // A refused switch leaves the saved choice as it was.
  EXPECT_EQ(selectedLocationProvider(c()).get(), "auto");
}

TEST_F(TunnelControllerTest, AUserConnectClearsTheServerMarkAndAnAutomaticOneDoesNot) {
  // Passing false makes this an automatic connect, which is not counted as a user action.
  auto run = launch(controller().connect(false));
  settle();
  ASSERT_EQ(shown(), TunnelState::connected);
  markServerUnavailable();
  // The automatic connect leaves the mark alone; only the user's connect further down clears it.
  run = launch(controller().connect(false));
  settle();
  EXPECT_TRUE(serverMarked());
  EXPECT_EQ(controller().userActions(), 0u);
  run = launch(controller().connect());
  settle();
  EXPECT_FALSE(serverMarked());
}

}  // namespace
}  // namespace qox::app::testing
