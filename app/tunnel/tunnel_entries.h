#pragma once
// app/tunnel: the tunnel as the app drives it, and the home screen's issue and actions.

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/tunnel/connect_failure.h"
#include "app/tunnel/home_issue.h"
#include "app/tunnel/network_lookups.h"
#include "app/tunnel/pending_kind.h"
#include "core/engine/tunnel_status.h"
#include "core/probe/control_api_port.h"
#include "core/runtime/time.h"

namespace qox::core {
class SessionClock;
class TunnelEngine;
}  // namespace qox::core

namespace qox::app {

class AppContainer;
class CancelledNotifier;
class HomeActions;
class TunnelController;

// The run's one engine: the helper-driven one unless the overrides give another.
core::TunnelEngine& tunnelEngineProvider(AppContainer& c);
// The engine's first status query, made when the status stream is first used; its error is
// rethrown to each awaiter.
QCoro::Task<core::TunnelStatusPtr> engineProbeProvider(AppContainer& c);
// The latest status the engine's stream delivered; null while none has arrived.
State<core::TunnelStatusPtr>& tunnelStatusProvider(AppContainer& c);
// The status the screens show.
State<core::TunnelStatusPtr>& tunnelStateProvider(AppContainer& c);
State<bool>& attemptInFlightProvider(AppContainer& c);
CancelledNotifier& cancelledProvider(AppContainer& c);
CancelledNotifier& startStalledProvider(AppContainer& c);
State<std::optional<ConnectFailure>>& connectFailureProvider(AppContainer& c);
TunnelController& tunnelControllerProvider(AppContainer& c);
core::Duration engineStartTimeoutProvider(AppContainer& c);
core::Duration retryDelayProvider(AppContainer& c);
const CatalogAddressesLookup& catalogAddressesProvider(AppContainer& c);
const Nat64Discovery& nat64DiscoveryProvider(AppContainer& c);
core::SessionClock& sessionClockProvider(AppContainer& c);
// The control-API secret kept by the secure store; a freshly made one without the override.
const std::string& clashApiSecretProvider(AppContainer& c);
// Where the engine's local control API listens, for every client of it (the exits probes, the
// catalog route, the report's version probe): the port of the configuration the engine last
// started, 9090 before any start; a fixed port when the overrides give one.
core::ControlApiPort controlApiPortProvider(AppContainer& c);

// The home screen.
State<std::optional<HomeIssue>>& homeIssueProvider(AppContainer& c);
State<std::optional<PendingKind>>& pendingKindProvider(AppContainer& c);
HomeActions& homeActionsProvider(AppContainer& c);
// The issue a running retry keeps on screen, and the kind a running home action set; only the
// home actions set them.
State<std::optional<HomeIssue>>& _retryingIssueProvider(AppContainer& c);
State<std::optional<PendingKind>>& _pendingKindNotifierProvider(AppContainer& c);

}  // namespace qox::app
