#pragma once

#include <optional>
#include <string_view>

#include "app/tunnel/connect_failure.h"
#include "core/engine/tunnel_state.h"
#include "core/subscription/subscription_snapshot.h"

namespace qox::app {

// What blocks or degrades connecting, as the home screen's issue line shows it. The order of
// the values means nothing: the issue is chosen by the fixed priority of derivedIssue.
enum class HomeIssue {
  updateRequired,
  permission,
  offline,
  storage,
  legacyCheck,
  servers,
  reconnecting,
  watchdogOff,
  connection,
  serverUnavailable,
};

std::string_view homeIssueName(HomeIssue issue);

// What the issue is derived from.
struct HomeIssueInputs {
  core::TunnelState shown = core::TunnelState::disconnected;
  bool updateBlocksConnect = false;
  // The update check's required flag; false while it has no value.
  bool updateRequired = false;
  std::optional<ConnectFailure> failure;
  bool isOnline = true;
  core::SubscriptionPhase phase = core::SubscriptionPhase::empty;
  bool hasManifest = false;
  bool hasLocations = false;
  bool serverUnavailable = false;
  bool watchdogHolding = false;
  bool watchdogGaveUp = false;
};

// The issue by fixed priority, first match wins: update required (idle), permission, offline,
// storage, legacy check, servers, server unavailable, reconnecting, watchdog off (idle),
// connection; none otherwise. Idle means shown disconnected or error.
std::optional<HomeIssue> derivedIssue(const HomeIssueInputs& inputs);

}  // namespace qox::app
