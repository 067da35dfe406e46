/*
 * Checks what lowers the watchdog's raised flags, and that a flag set to the value it already has
 * stays silent. Tests raise flags through set(), then change the status, stall or location states
 * that the notifiers were built over, and read the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"

namespace qox::app {
namespace {

using core::TunnelState;
using core::TunnelStatus;

// The states come before the notifiers because members are built in declaration order and the
// notifiers take them in their constructors.
struct FlagsFixture {
  State<core::TunnelStatusPtr> raw{nullptr};
  State<bool> startStalled{false};
  State<std::string> location{"auto"};
  WatchdogGaveUpNotifier gaveUp{raw, startStalled};
  WatchdogFallbackNotifier fallback{raw, location};
};

TEST(WatchdogFlags, EachRaisedFlagFollowsTheRawEngineStatus) {
  struct Case {
    TunnelState state;
    bool stalled;
    bool gaveUpAfter;
    bool fallbackAfter;
  };
  const std::vector<Case> cases = {
      {TunnelState::connecting, false, false, false},
      {TunnelState::connecting, true, false, false},
      {TunnelState::connected, false, false, true},
      {TunnelState::connected, true, true, true},  // a stalled start does not count
      {TunnelState::reconnecting, false, true, true},
      {TunnelState::disconnected, false, true, false},
      {TunnelState::error, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::tunnelStateName(c.state)) + (c.stalled ? " stalled" : ""));
    FlagsFixture f;
    f.gaveUp.set(true);
    f.fallback.set(true);
    // Set ahead of the status, so the stall is already known when connected arrives: that row
    // keeps gaveUp, while connected without a stall lowers it.
    f.startStalled.set(c.stalled);
    f.raw.set(TunnelStatus::of(c.state));
    EXPECT_EQ(f.gaveUp.gaveUp(), c.gaveUpAfter);
    EXPECT_EQ(f.fallback.onBackupRoute(), c.fallbackAfter);
  }
}

TEST(WatchdogFlags, AnotherLocationLowersTheBackupRouteBeforeAnyStatus) {
  FlagsFixture f;
  // Connected leaves the backup flag up, so only the location change can lower it.
  f.raw.set(TunnelStatus::connectedSince({}));
  f.fallback.set(true);
  f.location.set("de-1");
  EXPECT_FALSE(f.fallback.onBackupRoute());
  EXPECT_FALSE(f.gaveUp.gaveUp());
}

TEST(WatchdogFlags, HoldingToItsCurrentValueNotifiesNobody) {
  WatchdogHoldingNotifier holding;
  int calls = 0;
  auto sub = holding.listen([&](bool) { ++calls; });
  // The flag starts as false, so this changes nothing.
  holding.set(false);
  EXPECT_EQ(calls, 0);
  holding.set(true);
  holding.set(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(holding.holding());
}

}  // namespace
}  // namespace qox::app
