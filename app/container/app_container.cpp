#include "app/container/app_container.h"

#include "qox/build_settings.h"
#include "windows_engine/windows_tunnel_engine.h"

#include <exception>
#include <utility>

#include "app/container/unimplemented_error.h"
#include "app/network/online_flag.h"
#include "app/platform/vpn_lockdown_notifier.h"
#include "app/platform/vpn_settings.h"
#include "app/prefs/current_app_language.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/subscription_state.h"
#include "app/supervision/auto_exit_location.h"
#include "app/supervision/auto_return_provider.h"
#include "app/supervision/event_journal_feed.h"
#include "app/supervision/snapshot_caught_up.h"
#include "app/supervision/tunnel_down_alert.h"
#include "app/supervision/tunnel_watchdog.h"
#include "app/supervision/watchdog_control_api.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/clash_secret.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/shown_tunnel_status.h"
#include "app/tunnel/tunnel_controller.h"
#include "core/network/catalog_addresses.h"
#include "core/probe/clash_exits_probe.h"
#include "core/runtime/one_shot.h"
#include "windows_engine/clash_api_settings.h"

namespace qox::app {

using namespace std::chrono_literals;
using core::TunnelState;
using core::TunnelStatusPtr;

// The engine's first status query: run once, its outcome kept for every awaiter.
struct AppContainer::Probe {
  bool done = false;
  TunnelStatusPtr status;
  std::exception_ptr error;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> waiters;

  void finish() {
    done = true;
    for (auto& waiter : std::exchange(waiters, {})) waiter->setValue(core::Done{});
  }
};

AppContainer::AppContainer(core::Scheduler& scheduler, Overrides overrides)
    : _scheduler(scheduler),
      _overrides(std::move(overrides)),
      _buildFlags(_overrides.buildFlags.value_or(BuildFlags{})) {}

AppContainer::~AppContainer() {
  while (!_owned.empty()) _owned.pop_back();
}

// A cell holding the latest value a stream delivered, starting from `initial`.
template <typename T>
State<T>& AppContainer::_follow(T initial, core::EventStream<T>& stream) {
  struct Follower {
    explicit Follower(T value) : cell(std::move(value)) {}
    State<T> cell;
    core::Subscription changes;
  };
  auto& follower = _own(std::make_unique<Follower>(std::move(initial)));
  follower.changes = stream.listen([cell = &follower.cell](const T& value) { cell->set(value); });
  return follower.cell;
}

// --- The entries the program entry overrides. ---

SubscriptionState& AppContainer::_subscriptionState() {
  return _lazy(_subscription, [this] {
    return std::make_unique<SubscriptionState>(
        _scheduler,
        SubscriptionState::Sources{
            .store = _overrides.subscriptionStore,
            .service = _overrides.subscriptionService,
            .networkMonitor = [this]() -> NetworkMonitor& { return networkMonitorProvider(); },
            .legacyRecheckInterval = _overrides.legacyRecheckInterval,
        });
  });
}

core::SubscriptionStore& AppContainer::subscriptionStoreProvider() {
  return _subscriptionState().subscriptionStoreProvider();
}

core::SubscriptionService& AppContainer::subscriptionServiceProvider() {
  return _subscriptionState().subscriptionServiceProvider();
}

core::AccountDataStore& AppContainer::accountDataStoreProvider() {
  if (!_overrides.accountDataStore) throw UnimplementedError("accountDataStoreProvider");
  return *_overrides.accountDataStore;
}

PrefsStore& AppContainer::prefsStoreProvider() {
  if (!_overrides.prefsStore) throw UnimplementedError("prefsStoreProvider");
  return *_overrides.prefsStore;
}

NetworkMonitor& AppContainer::networkMonitorProvider() {
  if (!_overrides.networkMonitor) throw UnimplementedError("networkMonitorProvider");
  return *_overrides.networkMonitor;
}

LinkStream& AppContainer::deepLinkStreamProvider() {
  if (_overrides.deepLinkStream) return *_overrides.deepLinkStream;
  return _lazy(_emptyLinks, [] {
    return std::make_unique<LinkStream>(
        [](LinkStream::Listener) { return std::vector<core::Subscription>{}; });
  });
}

const std::string& AppContainer::clashApiSecretProvider() {
  if (_overrides.clashApiSecret) return *_overrides.clashApiSecret;
  if (!_secret) _secret = generateClashSecret();
  return *_secret;
}

core::EventJournal& AppContainer::eventJournalProvider() {
  if (_overrides.eventJournal) return *_overrides.eventJournal;
  return _lazy(_ownJournal,
               [this] { return std::make_unique<core::EventJournal>(_scheduler.clock()); });
}

core::EventStream<core::Done>& AppContainer::watchdogTicksProvider() {
  if (_overrides.watchdogTicks) return *_overrides.watchdogTicks;
  return _lazy(_noTicks,
               [this] { return std::make_unique<core::EventStream<core::Done>>(_scheduler); });
}

// --- Subscription, network, preferences. ---

State<core::SubscriptionSnapshotRef>& AppContainer::subscriptionSnapshotProvider() {
  return _subscriptionState().subscriptionSnapshotProvider();
}

State<AsyncValue<std::optional<QUrl>>>& AppContainer::manifestUrlProvider() {
  return _subscriptionState().manifestUrlProvider();
}

LegacyRecheck& AppContainer::legacyRecheckProvider() {
  return _subscriptionState().legacyRecheckProvider();
}

State<bool>& AppContainer::isOnlineProvider() {
  return _lazy(_isOnline, [this] { return std::make_unique<OnlineFlag>(networkMonitorProvider()); })
      .state();
}

NativeOperationFence& AppContainer::nativeOperationFenceProvider() {
  return _lazy(_fence, [] { return std::make_unique<NativeOperationFence>(); });
}

ResumeCooldown& AppContainer::resumeCooldownProvider() {
  return _lazy(_resumeCooldown, [this] { return std::make_unique<ResumeCooldown>(_scheduler); });
}

UserPrefsNotifier& AppContainer::userPrefsProvider() {
  return _lazy(_userPrefs, [this] {
    return std::make_unique<UserPrefsNotifier>(_scheduler, prefsStoreProvider(),
                                               _overrides.initialUserPrefs);
  });
}

State<std::string>& AppContainer::selectedLocationProvider() {
  auto& derived = _lazy(_selectedLocation, [this] {
    auto& prefs = userPrefsProvider();
    auto cell = std::make_unique<DerivedState<std::string>>(
        [&prefs] { return prefs.prefs().location().toStdString(); });
    cell->watch(prefs);
    return cell;
  });
  return derived.cell();
}

// --- The tunnel. ---

core::TunnelEngine& AppContainer::tunnelEngineProvider() {
  if (_engine) return *_engine;
  // The helper-driven engine unless the entry gives another.
  auto engine = _overrides.tunnelEngine ? _overrides.tunnelEngine()
                                        : std::make_shared<core::WindowsTunnelEngine>(_scheduler);
  if (!engine) throw UnimplementedError("tunnelEngineProvider");
  // Disposed in its place in the reverse order of making.
  _owned.push_back(std::shared_ptr<void>(nullptr, [engine](void*) { engine->dispose(); }));
  _engine = std::move(engine);
  return *_engine;
}

// Started without an awaiter: keeps the outcome for the awaiters instead of losing it.
QCoro::Task<> AppContainer::_runProbe(core::TunnelEngine& engine, std::shared_ptr<Probe> probe) {
  try {
    probe->status = co_await engine.refreshStatus();
  } catch (...) {
    probe->error = std::current_exception();
  }
  probe->finish();
}

void AppContainer::_startProbe() {
  _probe = std::make_shared<Probe>();
  _runProbe(tunnelEngineProvider(), _probe);
}

QCoro::Task<TunnelStatusPtr> AppContainer::engineProbeProvider() {
  tunnelStatusProvider();
  auto probe = _probe;
  if (!probe->done) {
    auto waiter = std::make_shared<core::OneShot<core::Done>>(_scheduler);
    probe->waiters.push_back(waiter);
    co_await waiter->wait();
  }
  if (probe->error) std::rethrow_exception(probe->error);
  co_return TunnelStatusPtr(probe->status);  // a copy: the probe serves every awaiter
}

State<TunnelStatusPtr>& AppContainer::tunnelStatusProvider() {
  if (_tunnelStatus) return *_tunnelStatus;
  auto& engine = tunnelEngineProvider();
  _tunnelStatus = &_follow<TunnelStatusPtr>(nullptr, engine.statusStream());
  _startProbe();
  return *_tunnelStatus;
}

State<TunnelStatusPtr>& AppContainer::tunnelStateProvider() {
  if (_tunnelState) return _tunnelState->cell();
  auto& engine = tunnelEngineProvider();
  auto& status = tunnelStatusProvider();
  auto& cancelled = cancelledProvider().state();
  auto& stalled = startStalledProvider().state();
  auto& inFlight = attemptInFlightProvider();
  auto& online = isOnlineProvider();
  DerivedState<TunnelStatusPtr>** self = &_tunnelState;
  auto derived = std::make_unique<DerivedState<TunnelStatusPtr>>([&, self] {
    return shownTunnelStatus(TunnelStateInputs{
        .latest = status.get(),
        .engineStatus = engine.status(),
        .cancelled = cancelled.get(),
        .startStalled = stalled.get(),
        .attemptInFlight = inFlight.get(),
        .isOnline = online.get(),
        .previous = *self ? (*self)->get() : nullptr,
    });
  });
  derived->watch(status);
  derived->watch(cancelled);
  derived->watch(stalled);
  derived->watch(inFlight);
  derived->watch(online);
  _tunnelState = &_own(std::move(derived));
  return _tunnelState->cell();
}

State<bool>& AppContainer::attemptInFlightProvider() {
  return _lazy(_attemptInFlight, [] { return std::make_unique<State<bool>>(false); });
}

CancelledNotifier& AppContainer::cancelledProvider() {
  return _lazy(_cancelled, [this] { return std::make_unique<CancelledNotifier>(*this); });
}

CancelledNotifier& AppContainer::startStalledProvider() {
  return _lazy(_startStalled, [this] { return std::make_unique<CancelledNotifier>(*this); });
}

State<std::optional<ConnectFailure>>& AppContainer::connectFailureProvider() {
  return _lazy(_connectFailure,
               [] { return std::make_unique<State<std::optional<ConnectFailure>>>(); });
}

TunnelController& AppContainer::tunnelControllerProvider() {
  return _lazy(_controller, [this] { return std::make_unique<TunnelController>(*this); });
}

core::Duration AppContainer::engineStartTimeoutProvider() const {
  return _overrides.engineStartTimeout.value_or(30s);
}

core::Duration AppContainer::retryDelayProvider() const {
  return _overrides.retryDelay.value_or(900ms);
}

const CatalogAddressesLookup& AppContainer::catalogAddressesProvider() {
  if (!_catalogAddresses) {
    _catalogAddresses = _overrides.catalogAddresses
                            ? _overrides.catalogAddresses
                            : CatalogAddressesLookup([]() -> QCoro::Task<QStringList> {
                                co_return core::catalogAddresses();
                              });
  }
  return _catalogAddresses;
}

const Nat64Discovery& AppContainer::nat64DiscoveryProvider() {
  if (!_nat64Discovery) {
    if (_overrides.nat64Discovery) {
      _nat64Discovery = _overrides.nat64Discovery;
    } else {
      core::Scheduler& scheduler = _scheduler;
      _nat64Discovery = [&scheduler] {
        return core::discoverNat64Prefix(scheduler, core::systemHostLookup(scheduler));
      };
    }
  }
  return _nat64Discovery;
}

core::SessionClock& AppContainer::sessionClockProvider() {
  if (_sessionClock) return *_sessionClock;
  auto& shown = tunnelStateProvider();
  struct Wiring {
    core::SessionClock clock;
    core::Subscription statuses;
  };
  auto wiring = std::make_unique<Wiring>(Wiring{core::SessionClock(clockNowProvider()), {}});
  auto* clock = &wiring->clock;
  wiring->statuses = shown.listen(
      [clock](const TunnelStatusPtr& status) {
        switch (status->state) {
          case TunnelState::connected:
            if (clock->paused()) {
              clock->resume();
            } else if (!clock->runOpen()) {
              clock->start();
            }
            break;
          case TunnelState::reconnecting:
            clock->pause();
            break;
          case TunnelState::disconnected:
          case TunnelState::error:
            clock->reset();
            break;
          case TunnelState::connecting:
            break;
        }
      },
      true);
  _own(std::move(wiring));
  _sessionClock = clock;
  return *clock;
}

// --- The home screen. ---

State<std::optional<HomeIssue>>& AppContainer::_retryingIssueProvider() {
  return _lazy(_retryingIssue, [] { return std::make_unique<State<std::optional<HomeIssue>>>(); });
}

State<std::optional<PendingKind>>& AppContainer::_pendingKindNotifierProvider() {
  return _lazy(_pendingKindNotifier,
               [] { return std::make_unique<State<std::optional<PendingKind>>>(); });
}

State<std::optional<HomeIssue>>& AppContainer::homeIssueProvider() {
  if (_homeIssue) return _homeIssue->cell();
  auto& snapshot = subscriptionSnapshotProvider();
  auto& failure = connectFailureProvider();
  auto& shown = tunnelStateProvider();
  auto& online = isOnlineProvider();
  auto& unavailable = serverUnavailableProvider();
  auto& holding = watchdogHoldingProvider();
  auto& gaveUp = watchdogGaveUpProvider();
  auto& update = appUpdateProvider();
  auto& retrying = _retryingIssueProvider();
  const bool blocks = updateBlocksConnectProvider();
  auto derived = std::make_unique<DerivedState<std::optional<HomeIssue>>>([&, blocks] {
    const auto& snap = snapshot.get();
    const auto* manifest = snap ? snap->manifest() : nullptr;
    const auto issue = derivedIssue(HomeIssueInputs{
        .shown = shown.get()->state,
        .updateBlocksConnect = blocks,
        .updateRequired = update.get() && update.get()->required,
        .failure = failure.get(),
        .isOnline = online.get(),
        .phase = snap ? snap->phase() : core::SubscriptionPhase::empty,
        .hasManifest = manifest != nullptr,
        .hasLocations = manifest && !manifest->locations().empty(),
        .serverUnavailable = unavailable.marked(),
        .watchdogHolding = holding.holding(),
        .watchdogGaveUp = gaveUp.gaveUp(),
    });
    return issue ? issue : retrying.get();
  });
  derived->watch(snapshot);
  derived->watch(failure);
  derived->watch(shown);
  derived->watch(online);
  derived->watch(unavailable.state());
  derived->watch(holding);
  derived->watch(gaveUp);
  derived->watch(update);
  derived->watch(retrying);
  _homeIssue = &_own(std::move(derived));
  return _homeIssue->cell();
}

State<std::optional<PendingKind>>& AppContainer::pendingKindProvider() {
  if (_pendingKind) return _pendingKind->cell();
  auto& action = _pendingKindNotifierProvider();
  auto& inFlight = attemptInFlightProvider();
  auto& issue = homeIssueProvider();
  auto derived = std::make_unique<DerivedState<std::optional<PendingKind>>>(
      [&] { return pendingKindFor(action.get(), inFlight.get(), issue.get()); });
  derived->watch(action);
  derived->watch(inFlight);
  derived->watch(issue);
  _pendingKind = &_own(std::move(derived));
  return _pendingKind->cell();
}

HomeActions& AppContainer::homeActionsProvider() {
  return _lazy(_homeActions, [this] { return std::make_unique<HomeActions>(*this); });
}

int AppContainer::appBuildProvider() const { return build::kBuildNumber; }

core::Duration AppContainer::manifestRefreshTimeoutProvider() const {
  return _overrides.manifestRefreshTimeout.value_or(StartupNotifier::kManifestRefreshTimeout);
}

// --- Account, start-up and the router. ---

StartupNotifier& AppContainer::startupProvider() {
  return _lazy(_startup, [this] {
    return std::make_unique<StartupNotifier>(
        _scheduler,
        [this]() -> core::SubscriptionService& { return subscriptionServiceProvider(); },
        [this]() { return engineProbeProvider(); }, [this] { return reconnectMarkerProvider(); },
        [this]() -> QCoro::Task<> { co_await tunnelControllerProvider().connect(); },
        appBuildProvider(), clockNowProvider(), manifestRefreshTimeoutProvider());
  });
}

Router& AppContainer::routerProvider() {
  return _lazy(_router, [this] {
    auto& snapshot = subscriptionSnapshotProvider();
    auto& entry = entryProvider();
    const bool accountMode = iosAccountEnabledProvider();
    AccountStateSource* account = accountMode ? &accountStateProvider() : nullptr;
    auto router = std::make_unique<Router>(_scheduler, [&snapshot, &entry, account, accountMode] {
      RouterInputs inputs;
      inputs.redirect.accountMode = accountMode;
      const auto& shown = snapshot.get();
      inputs.redirect.phase = shown ? shown->phase() : core::SubscriptionPhase::empty;
      if (account) {
        const IosAccountState& state = account->state().get();
        inputs.redirect.signedIn = state.access.has_value();
        inputs.redirect.legalRequired = !state.access || state.access->legalRequired;
        inputs.redirect.deletionPending = state.deletionPending;
      }
      inputs.entryGrowing = entry.current().phase == EntryPhase::growing;
      return inputs;
    });
    router->refreshOn(snapshot);
    router->refreshOn(startupProvider().state());
    if (account) router->refreshOn(account->state());
    return router;
  });
}

core::EventStream<core::Done>& AppContainer::appResumesProvider() {
  return _lazy(_resumes,
               [this] { return std::make_unique<core::EventStream<core::Done>>(_scheduler); });
}

// --- The runner's channels. ---

std::shared_ptr<core::MethodChannel> AppContainer::_channel(
    const std::shared_ptr<core::MethodChannel>& given, const char* name) {
  if (given) return given;
  // The other end is kept but never served: calls fail as a missing handler.
  auto [ours, theirs] = core::MethodChannel::makePair(QString::fromLatin1(name), _scheduler);
  _unservedEnds.push_back(theirs);
  return ours;
}

VpnSettings& AppContainer::vpnSettingsProvider() {
  return _lazy(_vpnSettings, [this] {
    return std::make_unique<VpnSettings>(_channel(_overrides.systemChannel, "qox/system"),
                                         _channel(_overrides.engineChannel, "qox/engine"));
  });
}

QString AppContainer::appLanguageProvider() {
  const auto& prefs = userPrefsProvider().prefs();
  if (_overrides.systemLocales) return currentAppLanguage(prefs, _overrides.systemLocales());
  return currentAppLanguage(prefs);
}

TunnelDownAlert& AppContainer::tunnelDownAlertProvider() {
  return _lazy(_tunnelDownAlert, [this] {
    auto alert = std::make_unique<TunnelDownAlert>(
        vpnSettingsProvider(), [this] { return appLanguageProvider(); },
        [this]() -> QCoro::Task<> { co_await tunnelControllerProvider().disconnect(); });
    alert->listenForUserOff();
    alert->followTunnel(tunnelStatusProvider(), startStalledProvider().state(),
                        watchdogHoldingProvider().state());
    return alert;
  });
}

VpnLockdownNotifier& AppContainer::vpnLockdownProvider() {
  return _lazy(_vpnLockdown, [this] {
    return std::make_unique<VpnLockdownNotifier>(_scheduler, tunnelStateProvider());
  });
}

EntryNotifier& AppContainer::entryProvider() {
  return _lazy(_entry, [] { return std::make_unique<EntryNotifier>(); });
}

const State<bool>& AppContainer::platformAnimationsOffProvider() {
  if (!_platformAnimations) {
    _platformAnimations = _overrides.platformAnimations
                              ? _overrides.platformAnimations.get()
                              : &_own<PlatformAnimations>(systemPlatformAnimations());
  }
  return _platformAnimations->animationsOff();
}

const State<bool>& AppContainer::motionOnProvider() {
  return _lazy(_motionOn,
               [this] {
                 const bool allowed = motionEnabledProvider();
                 const auto& off = platformAnimationsOffProvider();
                 auto motion = std::make_unique<DerivedState<bool>>(
                     [allowed, &off] { return allowed && !off.get(); });
                 motion->watch(off);
                 return motion;
               })
      .cell();
}

const ExternalOpener& AppContainer::externalOpenerProvider() {
  return _lazy(_externalOpener,
               [this] { return std::make_unique<ExternalOpener>(_overrides.systemOpener); });
}

State<std::optional<std::string>>& AppContainer::pendingImportLinkProvider() {
  return _lazy(_pendingImportLink,
               [] { return std::make_unique<State<std::optional<std::string>>>(); });
}

WatchdogControlApi& AppContainer::watchdogControlApiProvider() {
  return _lazy(_controlApi, [this] {
    return std::make_unique<WatchdogControlApi>(_scheduler, clashApiSecretProvider(),
                                                controlApiPortProvider());
  });
}

TunnelWatchdog& AppContainer::tunnelWatchdogProvider() {
  return _lazy(_watchdog, [this] {
    auto& api = watchdogControlApiProvider();
    return std::make_unique<TunnelWatchdog>(TunnelWatchdog::Sources{
        .scheduler = _scheduler,
        .controller = tunnelControllerProvider(),
        .tunnelState = tunnelStateProvider(),
        .tunnelStatus = tunnelStatusProvider(),
        .engineStatus = [this] { return tunnelEngineProvider().status(); },
        .selectedLocation = selectedLocationProvider(),
        .connectFailure = connectFailureProvider(),
        .subscriptionService = subscriptionServiceProvider(),
        .subscriptionSnapshot = subscriptionSnapshotProvider(),
        .networkMonitor = networkMonitorProvider(),
        .fence = nativeOperationFenceProvider(),
        .serverUnavailable = serverUnavailableProvider(),
        .holding = watchdogHoldingProvider(),
        .fallback = watchdogFallbackProvider(),
        .alert = tunnelDownAlertProvider(),
        .journal = eventJournalProvider(),
        .ticks = watchdogTicksProvider(),
        .exitsProbe = api.exitsProbe(),
        .catalogRoute = api.catalogRoute(),
        .selectorNow = api.selectorNow(),
        .autoReturnActive = [this] { return autoReturnProvider().autoReturn().active(); },
        .provenBack = [this] { autoReturnProvider().autoReturn().provenBack(); },
        .offlineTimer = {},
        .confirmDelay = TunnelWatchdog::kConfirmDelay,
        .refreshBudget = TunnelWatchdog::kRefreshBudget,
    });
  });
}

AutoReturnProvider& AppContainer::autoReturnProvider() {
  return _lazy(_autoReturn, [this] {
    auto& api = watchdogControlApiProvider();
    auto& service = subscriptionServiceProvider();
    auto& snapshot = subscriptionSnapshotProvider();
    auto& mark = serverUnavailableProvider();
    return std::make_unique<AutoReturnProvider>(
        AutoReturn::Sources{
            .scheduler = _scheduler,
            .now = clockNowProvider(),
            .timer = autoReturnTimerProvider(_scheduler),
            .journal = eventJournalProvider(),
            .controller = tunnelControllerProvider(),
            .tunnelState = tunnelStateProvider(),
            .engineStatus = [this] { return tunnelEngineProvider().status(); },
            .startStalled = startStalledProvider().state(),
            .cancelled = cancelledProvider().state(),
            .gaveUp = watchdogGaveUpProvider(),
            .monitor = networkMonitorProvider(),
            .refreshCatalog = [&service](core::Duration budget) { return service.refresh(budget); },
            .snapshotCaughtUp =
                [this, &service, &snapshot]() {
                  return snapshotCaughtUp(_scheduler, service, snapshot);
                },
            .judgedTag = [this] { return tunnelWatchdogProvider().judgedTag(); },
            .probeExits = api.exitsProbe(),
            .probeContext = [this] { return serverProbeContext(); },
            .observe =
                [&mark](const core::PathHealthReport& report, const std::string& tag,
                        const ServerProbeContext& context) { mark.observe(report, tag, context); },
            .clearAlert = [this] { tunnelDownAlertProvider().clear(); },
        },
        AutoReturnProvider::Wiring{
            .rawStatus = tunnelStatusProvider(),
            .attemptInFlight = attemptInFlightProvider(),
            .resumes = appResumesProvider(),
            .watchdogResumed = [this] { tunnelWatchdogProvider().resumed(); },
        });
  });
}

EventJournalFeed& AppContainer::eventJournalFeedProvider() {
  return _lazy(_journalFeed, [this] {
    return std::make_unique<EventJournalFeed>(eventJournalProvider(),
                                              EventJournalFeed::Sources{
                                                  .engineStatus = tunnelStatusProvider(),
                                                  .snapshot = subscriptionSnapshotProvider(),
                                                  .monitor = networkMonitorProvider(),
                                                  .appUpdate = appUpdateProvider(),
                                                  .playUpdatePhase = playUpdatePhaseProvider(),
                                                  .updatePhase = updateFlowPhaseProvider(),
                                              });
  });
}

// --- Supervision state. ---

ServerUnavailableNotifier& AppContainer::serverUnavailableProvider() {
  return _lazy(_serverUnavailable, [this] {
    return std::make_unique<ServerUnavailableNotifier>(
        _scheduler,
        ServerUnavailableNotifier::Sources{
            .selectedLocation = selectedLocationProvider(),
            .fence = nativeOperationFenceProvider(),
            .snapshot = subscriptionSnapshotProvider(),
            .monitor = networkMonitorProvider(),
            .engineStatus = [this] { return tunnelEngineProvider().status(); },
            .attemptGeneration = [this] { return tunnelControllerProvider().attemptGeneration(); },
        });
  });
}

void AppContainer::clearServerUnavailable() { serverUnavailableProvider().clear(); }

ServerProbeContext AppContainer::serverProbeContext() {
  const auto snapshot = subscriptionSnapshotProvider().get();
  return ServerProbeContext{
      snapshot ? snapshot->sharedManifest() : nullptr, selectedLocationProvider().get(),
      tunnelControllerProvider().attemptGeneration(), nativeOperationFenceProvider().value(),
      serverUnavailableProvider().epoch()};
}

WatchdogHoldingNotifier& AppContainer::watchdogHoldingProvider() {
  return _lazy(_watchdogHolding, [] { return std::make_unique<WatchdogHoldingNotifier>(); });
}

WatchdogGaveUpNotifier& AppContainer::watchdogGaveUpProvider() {
  return _lazy(_watchdogGaveUp, [this] {
    return std::make_unique<WatchdogGaveUpNotifier>(tunnelStatusProvider(),
                                                    startStalledProvider().state());
  });
}

WatchdogFallbackNotifier& AppContainer::watchdogFallbackProvider() {
  return _lazy(_watchdogFallback, [this] {
    return std::make_unique<WatchdogFallbackNotifier>(tunnelStatusProvider(),
                                                      selectedLocationProvider());
  });
}

const AutoSettle& AppContainer::autoSettleProvider() {
  if (_autoSettle) return _autoSettle;
  if (_overrides.autoSettle) {
    _autoSettle = _overrides.autoSettle;
  } else {
    // One probe for the run, keeping the secret it was made with.
    auto probe = std::shared_ptr<core::ClashExitsProbe>(
        &_own(std::make_unique<core::ClashExitsProbe>(_scheduler, controlApiPortProvider(),
                                                      clashApiSecretProvider(), 15s, false)),
        [](core::ClashExitsProbe*) {});
    _autoSettle = [probe]() -> QCoro::Task<> { co_await probe->settle(); };
  }
  return _autoSettle;
}

const CurrentExitProbe& AppContainer::currentExitProbeProvider() {
  if (_currentExitProbe) return _currentExitProbe;
  if (_overrides.currentExitProbe) {
    _currentExitProbe = _overrides.currentExitProbe;
  } else {
    auto* probe = &_own(std::make_unique<core::ClashExitsProbe>(
        _scheduler, controlApiPortProvider(), clashApiSecretProvider(), 5s, false));
    _currentExitProbe = [probe](std::string tag) -> QCoro::Task<std::optional<std::string>> {
      co_return co_await probe->currentLeaf(std::move(tag));
    };
  }
  return _currentExitProbe;
}

core::ControlApiPort AppContainer::controlApiPortProvider() {
  if (_overrides.controlApiPort) return *_overrides.controlApiPort;
  return core::ControlApiPort([this, alive = std::weak_ptr<int>(_lifetime)] {
    if (alive.expired() || !_engine) return core::kDefaultClashPort;
    const std::optional<core::AppliedProfile> applied = _engine->applied();
    return applied && applied->controlPort > 0 ? applied->controlPort : core::kDefaultClashPort;
  });
}

std::unique_ptr<AutoExitLocation> AppContainer::autoExitLocationProvider() {
  return std::make_unique<AutoExitLocation>(_scheduler, tunnelStateProvider(),
                                            subscriptionSnapshotProvider(),
                                            watchdogFallbackProvider(), currentExitProbeProvider());
}

}  // namespace qox::app
