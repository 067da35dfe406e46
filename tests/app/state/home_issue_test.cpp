/*
 * Fixes which single issue derivedIssue picks from the state of the app and which wording
 * pendingKindFor picks for a running action. Both work on plain values, so no engine or clock is
 * involved. In the issue table a row starts from calm() and changes a few inputs, so its result
 * comes from those changes alone. Rows that set two causes at once settle which of them goes
 * first.
 */
#include "app/tunnel/home_issue.h"

#include <gtest/gtest.h>

#include "app/tunnel/pending_kind.h"

namespace qox::app {
namespace {

using core::TunnelState;
using Kind = ConnectFailureKind;

const std::string kUnsupported = "This subscription's profile is not supported: bad key";

// A ready catalog with locations, idle, online, no failure: no issue.
HomeIssueInputs calm() {
  // Fields not set here keep their defaults, which have to mean online, without a failure and
  // without any flag raised. It returns a new value, so changes from one row never reach the next.
  HomeIssueInputs in;
  in.shown = TunnelState::disconnected;
  in.phase = core::SubscriptionPhase::ready;
  in.hasManifest = true;
  in.hasLocations = true;
  return in;
}

// Comparing names makes a failed check print readable words instead of raw enum values, with
// "none" for no issue.
std::string nameOf(std::optional<HomeIssue> issue) {
  return issue ? std::string(homeIssueName(*issue)) : "none";
}

// Together the rows give the order: a blocking update, then permission, offline and storage;
// further down, servers, server unavailable and reconnecting.
TEST(HomeIssue, IsChosenByItsFixedPriority) {
  struct Case {
    const char* name;
    std::function<void(HomeIssueInputs&)> change;
    std::optional<HomeIssue> issue;
  } cases[] = {
      {"calm", [](auto&) {}, std::nullopt},
      {"update required blocks only when the build flag says so",
       [](auto& in) { in.updateRequired = true; }, std::nullopt},
      {"update required and blocking, idle",
       [](auto& in) {
         // The permission failure is added on purpose: the row passes only if the blocking update
         // is looked at first.
         in.updateRequired = in.updateBlocksConnect = true;
         in.failure = ConnectFailure{Kind::permission, "vpn permission denied", true};
       },
       HomeIssue::updateRequired},
      {"update required while connected is no issue",
       [](auto& in) {
         in.updateRequired = in.updateBlocksConnect = true;
         in.shown = TunnelState::connected;
       },
       std::nullopt},
      {"permission before offline",
       [](auto& in) {
         in.failure = ConnectFailure{Kind::permission, "vpn permission denied", true};
         in.isOnline = false;
       },
       HomeIssue::permission},
      {"an offline failure",
       [](auto& in) {
         // isOnline stays true here, so the kind of the failure is enough to show offline.
         in.failure = ConnectFailure{Kind::offline, "x", true};
       },
       HomeIssue::offline},
      {"disconnected while offline", [](auto& in) { in.isOnline = false; }, HomeIssue::offline},
      {"error while offline is not offline",
       [](auto& in) {
         // Being offline counts by itself only in the disconnected state. In the error state it
         // takes a failure to name an issue, and none is set.
         in.isOnline = false;
         in.shown = TunnelState::error;
       },
       std::nullopt},
      {"offline before storage",
       [](auto& in) {
         in.isOnline = false;
         in.phase = core::SubscriptionPhase::storageFailure;
         in.hasManifest = false;
       },
       HomeIssue::offline},
      {"storage failure without a catalog",
       [](auto& in) {
         // A missing catalog alone would give the servers issue, as a later row shows, so this row
         // also puts storage before servers.
         in.phase = core::SubscriptionPhase::storageFailure;
         in.hasManifest = in.hasLocations = false;
       },
       HomeIssue::storage},
      {"storage failure with a catalog shown is no storage issue",
       [](auto& in) { in.phase = core::SubscriptionPhase::storageFailure; }, std::nullopt},
      {"legacy pending", [](auto& in) { in.phase = core::SubscriptionPhase::legacyPending; },
       HomeIssue::legacyCheck},
      {"no catalog", [](auto& in) { in.hasManifest = in.hasLocations = false; },
       HomeIssue::servers},
      {"no locations", [](auto& in) { in.hasLocations = false; }, HomeIssue::servers},
      {"an unsupported profile with locations",
       [](auto& in) {
         // The kind is connection, as in the "boom" rows, yet the result is servers, so the kind
         // alone does not decide.
         in.failure = ConnectFailure{Kind::connection, kUnsupported, false};
       },
       HomeIssue::servers},
      {"servers before server unavailable",
       [](auto& in) {
         in.hasLocations = false;
         in.serverUnavailable = true;
       },
       HomeIssue::servers},
      {"server unavailable before reconnecting",
       [](auto& in) {
         // Both conditions hold, and the more specific server issue hides the reconnecting one.
         in.serverUnavailable = true;
         in.shown = TunnelState::reconnecting;
       },
       HomeIssue::serverUnavailable},
      {"reconnecting", [](auto& in) { in.shown = TunnelState::reconnecting; },
       HomeIssue::reconnecting},
      {"connected while the watchdog holds",
       [](auto& in) {
         // The tunnel still reads as connected, but a holding watchdog makes the screen say
         // reconnecting.
         in.shown = TunnelState::connected;
         in.watchdogHolding = true;
       },
       HomeIssue::reconnecting},
      {"holding matters only while connected", [](auto& in) { in.watchdogHolding = true; },
       std::nullopt},
      {"the watchdog gave up, idle",
       [](auto& in) {
         // The failure alone would give the connection issue, as in the last row, so this places
         // watchdogOff before it.
         in.shown = TunnelState::error;
         in.watchdogGaveUp = true;
         in.failure = ConnectFailure{Kind::connection, "boom", true};
       },
       HomeIssue::watchdogOff},
      {"gave up while connecting is no issue",
       [](auto& in) {
         // A new attempt hides the watchdog's verdict although the flag is still set.
         in.shown = TunnelState::connecting;
         in.watchdogGaveUp = true;
       },
       std::nullopt},
      {"a connection failure",
       [](auto& in) {
         in.failure = ConnectFailure{Kind::connection, "boom", true};
       },
       HomeIssue::connection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = calm();
    c.change(in);
    EXPECT_EQ(nameOf(derivedIssue(in)), nameOf(c.issue));
  }
}

// An action's own kind wins over everything: checkingNetwork stays even with a permission issue
// and nothing in flight. Without an action, nothing is pending unless an attempt is in flight. The
// issue then picks the wording: permission gives waitingPermission, offline gives checkingNetwork,
// and a connection issue or none gives connecting.
TEST(PendingKind, FollowsTheActionThenTheIssue) {
  using P = PendingKind;
  struct Case {
    std::optional<P> action;
    bool inFlight;
    std::optional<HomeIssue> issue;
    std::optional<P> kind;
  } cases[] = {
      {P::checkingNetwork, false, HomeIssue::permission, P::checkingNetwork},
      {P::connecting, true, HomeIssue::offline, P::connecting},
      {std::nullopt, false, HomeIssue::offline, std::nullopt},
      {std::nullopt, true, HomeIssue::permission, P::waitingPermission},
      {std::nullopt, true, HomeIssue::offline, P::checkingNetwork},
      {std::nullopt, true, HomeIssue::connection, P::connecting},
      {std::nullopt, true, std::nullopt, P::connecting},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pendingKindFor(c.action, c.inFlight, c.issue), c.kind);
  }
}

}  // namespace
}  // namespace qox::app
