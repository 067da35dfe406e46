#pragma once
// app/supervision: the watchdog, automatic return and alert that keep a connected tunnel.

#include <memory>

#include "app/supervision/exit_probe_functions.h"
#include "app/supervision/server_probe_context.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"

namespace qox::app {

class AppContainer;
class AutoExitLocation;
class AutoReturnProvider;
class EventJournalFeed;
class NativeOperationFence;
class ResumeCooldown;
class ServerUnavailableNotifier;
class TunnelDownAlert;
class TunnelWatchdog;
class WatchdogControlApi;
class WatchdogFallbackNotifier;
class WatchdogGaveUpNotifier;
class WatchdogHoldingNotifier;

// Kept for the run.
WatchdogControlApi& watchdogControlApiProvider(AppContainer& c);
TunnelWatchdog& tunnelWatchdogProvider(AppContainer& c);
AutoReturnProvider& autoReturnProvider(AppContainer& c);
TunnelDownAlert& tunnelDownAlertProvider(AppContainer& c);
// The watchdog's periodic ticks; a stream that never ticks without the override.
core::EventStream<core::Done>& watchdogTicksProvider(AppContainer& c);
// Writes journal lines for the shared state's changes; made once and kept.
EventJournalFeed& eventJournalFeedProvider(AppContainer& c);

// Supervision state the tunnel logic reads and steers.
NativeOperationFence& nativeOperationFenceProvider(AppContainer& c);
ResumeCooldown& resumeCooldownProvider(AppContainer& c);
ServerUnavailableNotifier& serverUnavailableProvider(AppContainer& c);
void clearServerUnavailable(AppContainer& c);
// The world a probe of the running tunnel is judged against, taken now.
ServerProbeContext serverProbeContext(AppContainer& c);
WatchdogHoldingNotifier& watchdogHoldingProvider(AppContainer& c);
WatchdogGaveUpNotifier& watchdogGaveUpProvider(AppContainer& c);
WatchdogFallbackNotifier& watchdogFallbackProvider(AppContainer& c);
const AutoSettle& autoSettleProvider(AppContainer& c);
const CurrentExitProbe& currentExitProbeProvider(AppContainer& c);
// The location the automatic choice uses now, for one screen that watches it: it lives as long
// as the screen keeps it.
std::unique_ptr<AutoExitLocation> autoExitLocationProvider(AppContainer& c);

}  // namespace qox::app
