/*
 * Checks how shownTunnelStatus picks one status from the stream's latest, the engine's own, the
 * flags for cancelled, stalled, in flight and online, and the status shown before. The first test
 * walks the precedence of these inputs as a table. The other two pin object identity: statuses are
 * compared as pointers, so returning an equal but new object would count as a change for
 * listeners.
 */
#include "app/tunnel/shown_tunnel_status.h"

#include <gtest/gtest.h>

#include "tests/app/state/tunnel_fixture.h"

namespace qox::app {
namespace {

using core::TunnelState;
using core::TunnelStatus;
using core::TunnelStatusPtr;

const core::WallTime kSince = qox::testing::FakeScheduler::defaultStart();

TEST(ShownTunnelStatus, FirstMatchWins) {
  const auto connecting = TunnelStatus::of(TunnelState::connecting);
  const auto connected = TunnelStatus::connectedSince(kSince);
  const auto failed = TunnelStatus::failed("boom");
  const auto down = TunnelStatus::of(TunnelState::disconnected);
  // "same" means the engine's status itself is shown.
  struct Case {
    const char* name;
    TunnelStatusPtr latest;
    TunnelStatusPtr engine;
    // The four flags stand in the order in which they go into the argument of shownTunnelStatus
    // below; swapping two would still compile.
    bool cancelled, stalled, inFlight, online;
    TunnelState shown;
    bool same;
  } cases[] = {
      {"nothing arrived: the engine's status", nullptr, connected, false, false, false, true,
       TunnelState::connected, true},
      {"the stream's latest before the engine's", failed, connected, false, false, false, true,
       TunnelState::error, true},
      {"cancelled hides a connecting engine", connecting, nullptr, true, false, false, true,
       TunnelState::disconnected, false},
      {"cancelled before an attempt in flight", failed, nullptr, true, false, true, true,
       TunnelState::disconnected, false},
      {"a stalled start hides a connected engine", connected, nullptr, false, true, false, true,
       TunnelState::disconnected, false},
      {"an error between repeats shows connecting", failed, nullptr, false, false, true, true,
       TunnelState::connecting, false},
      {"disconnected between repeats shows connecting", down, nullptr, false, false, true, true,
       TunnelState::connecting, false},
      {"an error without an attempt shows as is", failed, nullptr, false, false, false, true,
       TunnelState::error, true},
      {"connected during an attempt shows as is", connected, nullptr, false, false, true, true,
       TunnelState::connected, true},
      {"offline does not touch a connecting engine", connecting, nullptr, false, false, false,
       false, TunnelState::connecting, true},
      {"connected while offline is reconnecting", connected, nullptr, false, false, false, false,
       TunnelState::reconnecting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = shownTunnelStatus(
        {c.latest, c.engine, c.cancelled, c.stalled, c.inFlight, c.online, nullptr});
    EXPECT_EQ(shown->state, c.shown);
    // A pointer comparison: the candidate is latest when there is one, engine otherwise. Connected
    // while offline gives a different object in state reconnecting, so same is false there.
    EXPECT_EQ(shown == (c.latest ? c.latest : c.engine), c.same);
    // A hidden error must not leak through: the failed status shown as connecting carries no
    // error.
    EXPECT_EQ(shown->error.has_value(), c.shown == TunnelState::error);
  }
}

TEST(ShownTunnelStatus, ReconnectingKeepsTheTimeTheTunnelConnected) {
  const auto connected = TunnelStatus::connectedSince(kSince);
  const auto first = shownTunnelStatus({connected, nullptr, false, false, false, false, nullptr});
  ASSERT_EQ(first->state, TunnelState::reconnecting);
  EXPECT_EQ(first->since, kSince);
  // Recomputed with nothing new, the same status stays (listeners hear no change).
  EXPECT_EQ(shownTunnelStatus({connected, nullptr, false, false, true, false, first}), first);
  // A tunnel that connected again gets a new one.
  const auto later = TunnelStatus::connectedSince(kSince + std::chrono::minutes(5));
  // Five minutes separate the two connected times, so the earlier reconnecting status no longer
  // fits and must not be reused.
  const auto second = shownTunnelStatus({later, nullptr, false, false, false, false, first});
  EXPECT_NE(second, first);
  EXPECT_EQ(second->since, later->since);
}

TEST(ShownTunnelStatus, TheConstantStatusesAreSharedInstances) {
  const auto cancelled = TunnelStatus::of(TunnelState::connecting);
  // Both checks compare pointers, so equal content in a fresh object would fail.
  EXPECT_EQ(shownTunnelStatus({cancelled, nullptr, true, false, false, true, nullptr}),
            shownDisconnected());
  EXPECT_EQ(
      shownTunnelStatus({TunnelStatus::failed("x"), nullptr, false, false, true, true, nullptr}),
      shownConnecting());
}

}  // namespace
}  // namespace qox::app
