/*
 * Picks the one issue the home screen shows from a set of inputs, and gives issues their text
 * names. Neither function keeps state, so equal inputs give the same issue. The order of the tests
 * in derivedIssue is its behaviour: moving one changes which issue hides another.
 */
#include "app/tunnel/home_issue.h"

#include <string>

namespace qox::app {
namespace {

constexpr std::string_view kProfileNotSupported = "This subscription's profile is not supported: ";

bool failureOf(const HomeIssueInputs& in, ConnectFailureKind kind) {
  return in.failure && in.failure->kind == kind;
}

}  // namespace

std::string_view homeIssueName(HomeIssue issue) {
  switch (issue) {
    case HomeIssue::updateRequired:
      return "updateRequired";
    case HomeIssue::permission:
      return "permission";
    case HomeIssue::offline:
      return "offline";
    case HomeIssue::storage:
      return "storage";
    case HomeIssue::legacyCheck:
      return "legacyCheck";
    case HomeIssue::servers:
      return "servers";
    case HomeIssue::reconnecting:
      return "reconnecting";
    case HomeIssue::watchdogOff:
      return "watchdogOff";
    case HomeIssue::connection:
      return "connection";
    case HomeIssue::serverUnavailable:
      return "serverUnavailable";
  }
  return "connection";
}

std::optional<HomeIssue> derivedIssue(const HomeIssueInputs& in) {
  using core::TunnelState;
  const bool idle = in.shown == TunnelState::disconnected || in.shown == TunnelState::error;
  if (idle && in.updateBlocksConnect && in.updateRequired) return HomeIssue::updateRequired;
  if (failureOf(in, ConnectFailureKind::permission)) return HomeIssue::permission;
  // An offline failure stands even once the network is back, while a missing network by itself
  // counts just when disconnected is shown, not error.
  if (failureOf(in, ConnectFailureKind::offline) ||
      (in.shown == TunnelState::disconnected && !in.isOnline)) {
    return HomeIssue::offline;
  }
  // A storage failure is passed over while a manifest is at hand.
  if (in.phase == core::SubscriptionPhase::storageFailure && !in.hasManifest)
    return HomeIssue::storage;
  if (in.phase == core::SubscriptionPhase::legacyPending) return HomeIssue::legacyCheck;
  // A failure with this text has to be caught ahead of the connection test below, which would
  // otherwise show it as a plain connection issue.
  if (!in.hasManifest || !in.hasLocations ||
      (in.failure && in.failure->message.starts_with(kProfileNotSupported))) {
    return HomeIssue::servers;
  }
  if (in.serverUnavailable) return HomeIssue::serverUnavailable;
  // A tunnel shown as connected still counts as reconnecting while the watchdog holds it.
  if (in.shown == TunnelState::reconnecting ||
      (in.shown == TunnelState::connected && in.watchdogHolding)) {
    return HomeIssue::reconnecting;
  }
  if (idle && in.watchdogGaveUp) return HomeIssue::watchdogOff;
  if (failureOf(in, ConnectFailureKind::connection)) return HomeIssue::connection;
  return std::nullopt;
}

}  // namespace qox::app
