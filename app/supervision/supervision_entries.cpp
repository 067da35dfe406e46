// The supervision's container entries: the watchdog with its control API, ticks and flags, the
// automatic return, the tunnel-down alert, the server mark and the probe context, the fence and
// cooldown, the exits probes, the automatic exit location and the journal feed.
#include "app/supervision/supervision_entries.h"

#include <memory>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/platform/platform_entries.h"
#include "app/platform/vpn_settings.h"
#include "app/prefs/prefs_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/auto_exit_location.h"
#include "app/supervision/auto_return_provider.h"
#include "app/supervision/event_journal_feed.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/snapshot_caught_up.h"
#include "app/supervision/tunnel_down_alert.h"
#include "app/supervision/tunnel_watchdog.h"
#include "app/supervision/watchdog_control_api.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_engine.h"
#include "core/probe/clash_exits_probe.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

using namespace std::chrono_literals;

namespace {

// One slot per object kept for the container. A null pointer means not made yet; the two functions
// at the end are held by value, and there an empty function means the same.
struct SupervisionSlots {
  WatchdogControlApi* controlApi = nullptr;
  TunnelWatchdog* watchdog = nullptr;
  AutoReturnProvider* autoReturn = nullptr;
  TunnelDownAlert* tunnelDownAlert = nullptr;
  core::EventStream<core::Done>* noTicks = nullptr;
  EventJournalFeed* journalFeed = nullptr;
  NativeOperationFence* fence = nullptr;
  ResumeCooldown* resumeCooldown = nullptr;
  ServerUnavailableNotifier* serverUnavailable = nullptr;
  WatchdogHoldingNotifier* watchdogHolding = nullptr;
  WatchdogGaveUpNotifier* watchdogGaveUp = nullptr;
  WatchdogFallbackNotifier* watchdogFallback = nullptr;
  AutoSettle autoSettle;
  CurrentExitProbe currentExitProbe;
};

}  // namespace

WatchdogControlApi& watchdogControlApiProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.controlApi, [&c] {
    return std::make_unique<WatchdogControlApi>(c.scheduler(), clashApiSecretProvider(c),
                                                controlApiPortProvider(c));
  });
}

// The watchdog and the automatic return refer to each other, so each looks the other up only
// inside callbacks. If both did it while being built, the two factories would enter each other
// without end.
TunnelWatchdog& tunnelWatchdogProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.watchdog, [&c] {
    auto& api = watchdogControlApiProvider(c);
    // engineStatus asks the engine afresh on every call, while tunnelState and tunnelStatus are
    // cells. The offline timer stays empty here; the watchdog's constructor then makes one from
    // the scheduler.
    return std::make_unique<TunnelWatchdog>(TunnelWatchdog::Sources{
        .scheduler = c.scheduler(),
        .controller = tunnelControllerProvider(c),
        .tunnelState = tunnelStateProvider(c),
        .tunnelStatus = tunnelStatusProvider(c),
        .engineStatus = [&c] { return tunnelEngineProvider(c).status(); },
        .selectedLocation = selectedLocationProvider(c),
        .connectFailure = connectFailureProvider(c),
        .subscriptionService = subscriptionServiceProvider(c),
        .subscriptionSnapshot = subscriptionSnapshotProvider(c),
        .networkMonitor = networkMonitorProvider(c),
        .fence = nativeOperationFenceProvider(c),
        .serverUnavailable = serverUnavailableProvider(c),
        .holding = watchdogHoldingProvider(c),
        .fallback = watchdogFallbackProvider(c),
        .alert = tunnelDownAlertProvider(c),
        .journal = eventJournalProvider(c),
        .ticks = watchdogTicksProvider(c),
        .exitsProbe = api.exitsProbe(),
        .catalogRoute = api.catalogRoute(),
        .selectorNow = api.selectorNow(),
        .autoReturnActive = [&c] { return autoReturnProvider(c).autoReturn().active(); },
        .provenBack = [&c] { autoReturnProvider(c).autoReturn().provenBack(); },
        .offlineTimer = {},
        .confirmDelay = TunnelWatchdog::kConfirmDelay,
        .refreshBudget = TunnelWatchdog::kRefreshBudget,
    });
  });
}

AutoReturnProvider& autoReturnProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.autoReturn, [&c] {
    auto& api = watchdogControlApiProvider(c);
    // These local names are references, so the lambdas that capture them by reference bind to the
    // objects themselves and stay valid after this factory has returned.
    auto& service = subscriptionServiceProvider(c);
    auto& snapshot = subscriptionSnapshotProvider(c);
    auto& mark = serverUnavailableProvider(c);
    // The watchdog, the alert and the engine are looked up only when their callback runs; the
    // controller, the journal and the cells are fetched here, before the object exists.
    return std::make_unique<AutoReturnProvider>(
        AutoReturn::Sources{
            .scheduler = c.scheduler(),
            .now = clockNowProvider(c),
            .timer = autoReturnTimerProvider(c.scheduler()),
            .journal = eventJournalProvider(c),
            .controller = tunnelControllerProvider(c),
            .tunnelState = tunnelStateProvider(c),
            .engineStatus = [&c] { return tunnelEngineProvider(c).status(); },
            .startStalled = startStalledProvider(c).state(),
            .cancelled = cancelledProvider(c).state(),
            .gaveUp = watchdogGaveUpProvider(c),
            .monitor = networkMonitorProvider(c),
            .refreshCatalog = [&service](core::Duration budget) { return service.refresh(budget); },
            .snapshotCaughtUp =
                [&c, &service, &snapshot]() {
                  // The coroutine holds its arguments by reference across its waits, so they must
                  // outlive it; locals of this lambda would not.
                  return snapshotCaughtUp(c.scheduler(), service, snapshot);
                },
            .judgedTag = [&c] { return tunnelWatchdogProvider(c).judgedTag(); },
            .probeExits = api.exitsProbe(),
            .probeContext = [&c] { return serverProbeContext(c); },
            .observe =
                [&mark](const core::PathHealthReport& report, const std::string& tag,
                        const ServerProbeContext& context) { mark.observe(report, tag, context); },
            .clearAlert = [&c] { tunnelDownAlertProvider(c).clear(); },
        },
        AutoReturnProvider::Wiring{
            .rawStatus = tunnelStatusProvider(c),
            .attemptInFlight = attemptInFlightProvider(c),
            .resumes = appResumesProvider(c),
            .watchdogResumed = [&c] { tunnelWatchdogProvider(c).resumed(); },
        });
  });
}

TunnelDownAlert& tunnelDownAlertProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.tunnelDownAlert, [&c] {
    // The controller is looked up only when the off action runs, and the language anew for each
    // notice, so a language changed while the app runs shows in the next one.
    auto alert = std::make_unique<TunnelDownAlert>(
        vpnSettingsProvider(c), [&c] { return appLanguageProvider(c); },
        [&c]() -> QCoro::Task<> { co_await tunnelControllerProvider(c).disconnect(); });
    alert->listenForUserOff();
    // The listener captures the alert's address, which stays the same when the unique_ptr is moved
    // out, and keeps both flags by reference, so they must outlive the alert.
    alert->followTunnel(tunnelStatusProvider(c), startStalledProvider(c).state(),
                        watchdogHoldingProvider(c).state());
    return alert;
  });
}

core::EventStream<core::Done>& watchdogTicksProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  // The override wins on every call and leaves the slot untouched.
  if (c.overrides().watchdogTicks) return *c.overrides().watchdogTicks;
  // Nothing here adds to this stream. The watchdog listens to it as to a real one, but its checks
  // then come from link changes, the offline timer or direct calls of check().
  return c.lazy(s.noTicks,
                [&c] { return std::make_unique<core::EventStream<core::Done>>(c.scheduler()); });
}

EventJournalFeed& eventJournalFeedProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  // Here .engineStatus is the status cell, not a function that asks the engine as in the
  // watchdog's sources.
  return c.lazy(s.journalFeed, [&c] {
    return std::make_unique<EventJournalFeed>(eventJournalProvider(c),
                                              EventJournalFeed::Sources{
                                                  .engineStatus = tunnelStatusProvider(c),
                                                  .snapshot = subscriptionSnapshotProvider(c),
                                                  .monitor = networkMonitorProvider(c),
                                                  .appUpdate = appUpdateProvider(c),
                                                  .playUpdatePhase = playUpdatePhaseProvider(c),
                                                  .updatePhase = updateFlowPhaseProvider(c),
                                              });
  });
}

NativeOperationFence& nativeOperationFenceProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  // The watchdog's guard, the mark and the probe context all compare value() of this one object,
  // so a second instance would break their checks.
  return c.lazy(s.fence, [] { return std::make_unique<NativeOperationFence>(); });
}

ResumeCooldown& resumeCooldownProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.resumeCooldown, [&c] { return std::make_unique<ResumeCooldown>(c.scheduler()); });
}

ServerUnavailableNotifier& serverUnavailableProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.serverUnavailable, [&c] {
    // The engine and the controller are asked at the moment a result is judged, not when the mark
    // is built: their answers must be current for the comparison with the probe's context.
    return std::make_unique<ServerUnavailableNotifier>(
        c.scheduler(),
        ServerUnavailableNotifier::Sources{
            .selectedLocation = selectedLocationProvider(c),
            .fence = nativeOperationFenceProvider(c),
            .snapshot = subscriptionSnapshotProvider(c),
            .monitor = networkMonitorProvider(c),
            .engineStatus = [&c] { return tunnelEngineProvider(c).status(); },
            .attemptGeneration = [&c] { return tunnelControllerProvider(c).attemptGeneration(); },
        });
  });
}

// Goes through the provider, so a call before first use makes the notifier and clears a mark that
// is already false.
void clearServerUnavailable(AppContainer& c) { serverUnavailableProvider(c).clear(); }

// Call it before the probe starts: observe() compares these values with those at the probe's end,
// and a context taken afterwards would hide what moved in between.
ServerProbeContext serverProbeContext(AppContainer& c) {
  // Without a snapshot the manifest is null, and observe() ignores a result with such a context.
  const auto snapshot = subscriptionSnapshotProvider(c).get();
  // The values go in by position: manifest, tag, attempt generation, fence, epoch. Several are
  // plain integers, so two of them swapped might still compile, and results would then be dropped
  // as outdated.
  return ServerProbeContext{
      snapshot ? snapshot->sharedManifest() : nullptr, selectedLocationProvider(c).get(),
      tunnelControllerProvider(c).attemptGeneration(), nativeOperationFenceProvider(c).value(),
      serverUnavailableProvider(c).epoch()};
}

// Made from nothing, so the alert can follow this flag without asking for the watchdog that sets
// it.
WatchdogHoldingNotifier& watchdogHoldingProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.watchdogHolding, [] { return std::make_unique<WatchdogHoldingNotifier>(); });
}

WatchdogGaveUpNotifier& watchdogGaveUpProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.watchdogGaveUp, [&c] {
    return std::make_unique<WatchdogGaveUpNotifier>(tunnelStatusProvider(c),
                                                    startStalledProvider(c).state());
  });
}

// One instance serves the watchdog and the exit-location objects, so both sides see the same
// fallback state.
WatchdogFallbackNotifier& watchdogFallbackProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  return c.lazy(s.watchdogFallback, [&c] {
    return std::make_unique<WatchdogFallbackNotifier>(tunnelStatusProvider(c),
                                                      selectedLocationProvider(c));
  });
}

// Chosen in this order: the function already kept, the override, a probe of its own. Once one is
// kept, a changed override has no effect.
const AutoSettle& autoSettleProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  if (s.autoSettle) return s.autoSettle;
  if (c.overrides().autoSettle) {
    s.autoSettle = c.overrides().autoSettle;
  } else {
    // One probe for the run, keeping the secret it was made with.
    auto probe = std::shared_ptr<core::ClashExitsProbe>(
        &c.own(std::make_unique<core::ClashExitsProbe>(c.scheduler(), controlApiPortProvider(c),
                                                       clashApiSecretProvider(c), 15s, false)),
        [](core::ClashExitsProbe*) {});
    // The pointer's deleter does nothing because the container owns the probe; a deleting one
    // would free it twice. The function therefore must not run once the container is gone.
    s.autoSettle = [probe]() -> QCoro::Task<> { co_await probe->settle(); };
  }
  return s.autoSettle;
}

// Same order of choice as autoSettleProvider(), but with a separate probe, made with 5 s instead
// of 15 s.
const CurrentExitProbe& currentExitProbeProvider(AppContainer& c) {
  auto& s = c.entrySlots<SupervisionSlots>();
  if (s.currentExitProbe) return s.currentExitProbe;
  if (c.overrides().currentExitProbe) {
    s.currentExitProbe = c.overrides().currentExitProbe;
  } else {
    auto* probe = &c.own(std::make_unique<core::ClashExitsProbe>(
        c.scheduler(), controlApiPortProvider(c), clashApiSecretProvider(c), 5s, false));
    // The tag is taken by value so that it lives in the coroutine's frame while the probe is
    // awaited; with a reference, the caller's string could be gone by then.
    s.currentExitProbe = [probe](std::string tag) -> QCoro::Task<std::optional<std::string>> {
      co_return co_await probe->currentLeaf(std::move(tag));
    };
  }
  return s.currentExitProbe;
}

// Uses no slot: each call makes a new object that the caller owns, fed from the shared cells and
// the shared probe function.
std::unique_ptr<AutoExitLocation> autoExitLocationProvider(AppContainer& c) {
  return std::make_unique<AutoExitLocation>(
      c.scheduler(), tunnelStateProvider(c), subscriptionSnapshotProvider(c),
      watchdogFallbackProvider(c), currentExitProbeProvider(c));
}

}  // namespace qox::app
