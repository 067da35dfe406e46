#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/config/build_flags.h"
#include "app/container/async_value.h"
#include "app/container/derived_state.h"
#include "app/container/overrides.h"
#include "app/container/self_disposing_entry.h"
#include "app/container/state.h"
#include "app/feature_records/app_update.h"
#include "app/feature_records/ios_account.h"
#include "app/feature_records/update_phase.h"
#include "app/platform/device_info.h"
#include "app/platform/excluded_app.h"
#include "app/platform/report_source_functions.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/link_stream.h"
#include "app/supervision/exit_probe_functions.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/server_probe_context.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "app/tunnel/connect_failure.h"
#include "app/tunnel/home_issue.h"
#include "app/tunnel/pending_kind.h"
#include "core/engine/session_clock.h"
#include "core/engine/tunnel_status.h"
#include "core/probe/control_api_port.h"
#include "core/runtime/scheduler.h"
#include "core/subscription/subscription_snapshot.h"
#include "core/update/update_keys.h"

namespace qox::app {

class AutoExitLocation;
class AutoReturnProvider;
class TunnelWatchdog;
class WatchdogControlApi;
class EntryNotifier;
class EventJournalFeed;
class TunnelDownAlert;
class VpnLockdownNotifier;
class VpnSettings;
class CancelledNotifier;
class OnlineFlag;
class Router;
class StartupNotifier;
class LegacyRecheck;
class SubscriptionState;
class HomeActions;
class TunnelController;
class DiagReportCollector;
class DiagReportNotifier;
class NativeReportQueue;
class NativeReportStore;
class IosAccountApi;
class IosAccountController;
class IosSessionStore;
class NativeLegalStore;
class PlainPreferences;
class PlayUpdateNotifier;
class UpdateCheck;
class UpdateFlowNotifier;
class UpdateInstaller;
class UpdateSnooze;
struct UpdateOffer;

// The app's root scope: one object for the run that owns every long-lived notifier and service.
// Each entry is made on first use and kept until the container goes; the container destroys
// them in the reverse order of their making (the engine is disposed then). Entries are named as
// the rest of the app knows them. Everything runs on the UI thread, and every timer and "now"
// goes through the scheduler.
class AppContainer {
 public:
  AppContainer(core::Scheduler& scheduler, Overrides overrides = {});
  ~AppContainer();
  AppContainer(const AppContainer&) = delete;
  AppContainer& operator=(const AppContainer&) = delete;

  core::Scheduler& scheduler() { return _scheduler; }

  // The entries the program entry overrides.
  core::SubscriptionStore& subscriptionStoreProvider();
  core::AccountDataStore& accountDataStoreProvider();
  core::SubscriptionService& subscriptionServiceProvider();
  PrefsStore& prefsStoreProvider();
  const core::UserPrefs& initialUserPrefsProvider() const { return _overrides.initialUserPrefs; }
  NetworkMonitor& networkMonitorProvider();
  LinkStream& deepLinkStreamProvider();
  const std::string& clashApiSecretProvider();
  core::EventJournal& eventJournalProvider();
  DiagClient& diagClientProvider();
  core::EventStream<core::Done>& watchdogTicksProvider();

  // The latest snapshot the subscription owner delivered; before the first, its current one.
  State<core::SubscriptionSnapshotRef>& subscriptionSnapshotProvider();
  // The stored subscription's manifest URL, read again after every snapshot change.
  State<AsyncValue<std::optional<QUrl>>>& manifestUrlProvider();
  // The recheck of a carried-over subscription; made once and kept.
  LegacyRecheck& legacyRecheckProvider();
  // The latest online value the monitor delivered; before the first, its isOnline.
  State<bool>& isOnlineProvider();
  // Needs the preferences store, which its changes are written to.
  UserPrefsNotifier& userPrefsProvider();
  // The preferences' location ("auto" by default).
  State<std::string>& selectedLocationProvider();

  // The tunnel.
  core::TunnelEngine& tunnelEngineProvider();
  // The engine's first status query, made when the status stream is first used; its error is
  // rethrown to each awaiter.
  QCoro::Task<core::TunnelStatusPtr> engineProbeProvider();
  // The latest status the engine's stream delivered; null while none has arrived.
  State<core::TunnelStatusPtr>& tunnelStatusProvider();
  // The status the screens show.
  State<core::TunnelStatusPtr>& tunnelStateProvider();
  State<bool>& attemptInFlightProvider();
  CancelledNotifier& cancelledProvider();
  CancelledNotifier& startStalledProvider();
  State<std::optional<ConnectFailure>>& connectFailureProvider();
  TunnelController& tunnelControllerProvider();
  core::Duration engineStartTimeoutProvider() const;
  core::Duration retryDelayProvider() const;
  const CatalogAddressesLookup& catalogAddressesProvider();
  const Nat64Discovery& nat64DiscoveryProvider();
  core::Clock clockNowProvider() const { return _scheduler.clock(); }
  core::SessionClock& sessionClockProvider();

  // The home screen.
  State<std::optional<HomeIssue>>& homeIssueProvider();
  State<std::optional<PendingKind>>& pendingKindProvider();
  HomeActions& homeActionsProvider();

  // The build's flags.
  const BuildFlags& buildFlagsProvider() const { return _buildFlags; }
  bool iosAccountEnabledProvider() const { return _buildFlags.iosAccountEnabled; }
  int appBuildProvider() const;

  // The account controller (app/account), made on first use.
  IosAccountController& iosAccountProvider();
  // The account's state as the router and the shell read it: the controller's in account mode,
  // signed out for good otherwise.
  AccountStateSource& accountStateProvider();
  // The account's saved session, legal receipts and service client (app/account).
  IosSessionStore& iosSessionStoreProvider();
  NativeLegalStore& nativeLegalStoreProvider();
  IosAccountApi& iosAccountApiProvider();
  // The start-up phases (made in phase prefs).
  StartupNotifier& startupProvider();
  // The app's one router, with its redirect rule and refresh triggers.
  Router& routerProvider();
  // One event each time the application becomes active again; the entry feeds it.
  core::EventStream<core::Done>& appResumesProvider();

  // The update side (defined in app/update/update_entries.cpp).
  bool updateBlocksConnectProvider() const { return _buildFlags.updateBlocksConnect; }
  bool updateAutoDownloadProvider() const { return _buildFlags.updateAutoDownload; }
  bool updateDropsTunnelProvider() const { return _buildFlags.updateDropsTunnel; }
  // The update check's latest result; null while it has not answered.
  State<AppUpdatePtr>& appUpdateProvider();
  // The one offer the update prompt may show, and the offer it last showed or marked as seen.
  State<std::optional<UpdateOffer>>& updateOfferProvider();
  State<std::optional<UpdateOffer>>& shownUpdateOfferProvider();
  UpdateSnooze& updateSnoozeProvider();
  // The update flow, made for the whole run; it hears each resume of the app.
  UpdateFlowNotifier& updateFlowProvider();
  State<UpdatePhase>& updateFlowPhaseProvider();
  // The catalog's release document as it stands, or none.
  std::optional<nlohmann::ordered_json> updateEnvelopeProvider();
  // Ends the app's process with exit code 0, once the current step has returned.
  std::function<void()> appExitProvider() const;
  // The phone store's update path; idle on desktop systems.
  PlayUpdateNotifier& playUpdateProvider();
  State<PlayUpdatePhase>& playUpdatePhaseProvider();
  // Whether the home screen makes room for the update banner: the flow holds a release, or the
  // store update is on its way (downloading or further).
  State<bool>& updateBannerVisibleProvider();
  core::Clock updateClockProvider() const { return _scheduler.clock(); }
  // Releases (defined in app/update/update_entries.cpp): the release key table, this build's
  // platform name, the store flags, the download folder (made and checked on first use) and the
  // platform's installer.
  const core::UpdateKeys& updateKeysProvider() const;
  std::optional<std::string> releasePlatformProvider() const;
  bool storeBuildProvider() const { return _buildFlags.storeBuild; }
  bool androidProvider() const { return _buildFlags.android; }
  QCoro::Task<std::optional<std::string>> installerPackageProvider() const;
  QCoro::Task<bool> playUpdatesProvider() const;
  QCoro::Task<std::filesystem::path> updateDirProvider();
  UpdateInstaller* updateInstallerProvider();

  // The runner's channels and what the app does on them.
  VpnSettings& vpnSettingsProvider();
  TunnelDownAlert& tunnelDownAlertProvider();
  VpnLockdownNotifier& vpnLockdownProvider();
  // The app's language now: the stored one, else the system's.
  QString appLanguageProvider();

  // Screens' shared state.
  EntryNotifier& entryProvider();
  // Animations are allowed in this build (the build flag).
  bool motionEnabledProvider() const { return _buildFlags.motionEnabled; }
  // The platform asks for animations to be turned off.
  const State<bool>& platformAnimationsOffProvider();
  // Whether screens animate: the build allows it and the platform does not turn it off.
  const State<bool>& motionOnProvider();
  // Opens addresses outside the app (https only).
  const ExternalOpener& externalOpenerProvider();
  // What launchExternal hands links to (app/config/launch_external.cpp).
  const ExternalLauncher& iosExternalLauncherProvider();
  // The support chat bot's link; none when the built-in text does not parse.
  std::optional<QUrl> iosSupportUrlProvider() const;
  // The licences registered at start (app/config/license_registry.cpp).
  const LicenseRegistry& licenseRegistryProvider();
  // An import link waiting for the key screen.
  State<std::optional<std::string>>& pendingImportLinkProvider();

  // Supervision of the connected tunnel, kept for the run.
  WatchdogControlApi& watchdogControlApiProvider();
  TunnelWatchdog& tunnelWatchdogProvider();
  AutoReturnProvider& autoReturnProvider();

  // Writes journal lines for the shared state's changes; made once and kept.
  EventJournalFeed& eventJournalFeedProvider();
  // The reconnect-after-update marker (app/update/update_entries.cpp); null while nothing can
  // keep one.
  ReconnectMarker* reconnectMarkerProvider();
  core::Duration manifestRefreshTimeoutProvider() const;

  // Supervision state the tunnel logic reads and steers.
  NativeOperationFence& nativeOperationFenceProvider();
  ResumeCooldown& resumeCooldownProvider();
  ServerUnavailableNotifier& serverUnavailableProvider();
  void clearServerUnavailable();
  // The world a probe of the running tunnel is judged against, taken now.
  ServerProbeContext serverProbeContext();
  WatchdogHoldingNotifier& watchdogHoldingProvider();
  WatchdogGaveUpNotifier& watchdogGaveUpProvider();
  WatchdogFallbackNotifier& watchdogFallbackProvider();
  const AutoSettle& autoSettleProvider();
  const CurrentExitProbe& currentExitProbeProvider();
  // The location the automatic choice uses now, for one screen that watches it: it lives as
  // long as the screen keeps it.
  std::unique_ptr<AutoExitLocation> autoExitLocationProvider();
  // Where the engine's local control API listens, for every client of it (the exits probes, the
  // catalog route, the report's version probe): the port of the configuration the engine last
  // started, 9090 before any start; a fixed port when the entry gives one.
  core::ControlApiPort controlApiPortProvider();

  // Facts of this computer that a problem report reads.
  QCoro::Task<DeviceInfo> deviceInfoProvider();
  const NetworkTypeProbe& networkTypeProvider();
  // Always empty on desktop systems.
  QCoro::Task<std::vector<ExcludedApp>> excludedAppsProvider();

  // Problem reports (app/report).
  QString appVersionProvider() const;
  const CoreVersionProbe& coreVersionProvider();
  DiagReportCollector& diagReportCollectorProvider();
  // The stored report attempt, and the queue its operations run through.
  NativeReportStore& nativeReportStoreProvider();
  NativeReportQueue& nativeReportQueueProvider();
  // The report screen's state: made for the first hold, disposed of when the last hold ends
  // (in account mode it holds itself while an attempt waits to be sent).
  Lease<DiagReportNotifier> diagReportProvider();

 private:
  friend class HomeActions;

  struct Probe;

  template <typename T>
  T& _own(std::unique_ptr<T> object);
  template <typename T, typename Make>
  T& _lazy(T*& slot, Make make);
  template <typename T>
  State<T>& _follow(T initial, core::EventStream<T>& stream);

  // The issue a running retry keeps on screen, and the kind a running home action set.
  State<std::optional<HomeIssue>>& _retryingIssueProvider();
  State<std::optional<PendingKind>>& _pendingKindNotifierProvider();
  UpdateFlowNotifier& _makeUpdateFlow();

  SubscriptionState& _subscriptionState();
  void _startProbe();
  std::shared_ptr<core::MethodChannel> _channel(const std::shared_ptr<core::MethodChannel>& given,
                                                const char* name);
  static QCoro::Task<> _runProbe(core::TunnelEngine& engine, std::shared_ptr<Probe> probe);

  core::Scheduler& _scheduler;
  Overrides _overrides;
  BuildFlags _buildFlags;
  // Everything made so far, in the order of making.
  std::vector<std::shared_ptr<void>> _owned;

  std::shared_ptr<core::TunnelEngine> _engine;
  std::shared_ptr<Probe> _probe;
  std::optional<std::string> _secret;
  LinkStream* _emptyLinks = nullptr;
  core::EventStream<core::Done>* _noTicks = nullptr;
  core::EventJournal* _ownJournal = nullptr;
  DiagClient* _ownDiagClient = nullptr;
  SubscriptionState* _subscription = nullptr;
  OnlineFlag* _isOnline = nullptr;
  NativeOperationFence* _fence = nullptr;
  ResumeCooldown* _resumeCooldown = nullptr;
  UserPrefsNotifier* _userPrefs = nullptr;
  DerivedState<std::string>* _selectedLocation = nullptr;
  State<core::TunnelStatusPtr>* _tunnelStatus = nullptr;
  DerivedState<core::TunnelStatusPtr>* _tunnelState = nullptr;
  State<bool>* _attemptInFlight = nullptr;
  CancelledNotifier* _cancelled = nullptr;
  CancelledNotifier* _startStalled = nullptr;
  State<std::optional<ConnectFailure>>* _connectFailure = nullptr;
  TunnelController* _controller = nullptr;
  core::SessionClock* _sessionClock = nullptr;
  DerivedState<std::optional<HomeIssue>>* _homeIssue = nullptr;
  DerivedState<std::optional<PendingKind>>* _pendingKind = nullptr;
  State<std::optional<HomeIssue>>* _retryingIssue = nullptr;
  State<std::optional<PendingKind>>* _pendingKindNotifier = nullptr;
  HomeActions* _homeActions = nullptr;
  UpdateCheck* _updateCheck = nullptr;
  DerivedState<std::optional<UpdateOffer>>* _updateOffer = nullptr;
  State<std::optional<UpdateOffer>>* _shownUpdateOffer = nullptr;
  PlainPreferences* _updatePreferences = nullptr;
  UpdateSnooze* _updateSnooze = nullptr;
  UpdateFlowNotifier* _updateFlow = nullptr;
  DerivedState<UpdatePhase>* _updatePhase = nullptr;
  PlayUpdateNotifier* _playUpdate = nullptr;
  DerivedState<PlayUpdatePhase>* _playUpdatePhase = nullptr;
  DerivedState<bool>* _updateBannerVisible = nullptr;
  std::shared_ptr<core::MethodChannel> _playMethods;
  std::shared_ptr<void> _playEnds;
  std::optional<std::filesystem::path> _updateDir;
  // Expires with the container: a wait on a worker that ends after it touches nothing of it.
  std::shared_ptr<int> _lifetime = std::make_shared<int>(0);
  std::shared_ptr<UpdateInstaller> _updateInstaller;
  std::shared_ptr<ReconnectMarker> _storedMarker;
  VpnSettings* _vpnSettings = nullptr;
  TunnelDownAlert* _tunnelDownAlert = nullptr;
  VpnLockdownNotifier* _vpnLockdown = nullptr;
  EntryNotifier* _entry = nullptr;
  PlatformAnimations* _platformAnimations = nullptr;
  DerivedState<bool>* _motionOn = nullptr;
  ExternalOpener* _externalOpener = nullptr;
  ExternalLauncher _externalLauncher;
  std::shared_ptr<const LicenseRegistry> _licenseRegistry;
  State<std::optional<std::string>>* _pendingImportLink = nullptr;
  EventJournalFeed* _journalFeed = nullptr;
  std::vector<std::shared_ptr<core::MethodChannel>> _unservedEnds;
  ServerUnavailableNotifier* _serverUnavailable = nullptr;
  WatchdogHoldingNotifier* _watchdogHolding = nullptr;
  WatchdogGaveUpNotifier* _watchdogGaveUp = nullptr;
  WatchdogFallbackNotifier* _watchdogFallback = nullptr;
  CatalogAddressesLookup _catalogAddresses;
  Nat64Discovery _nat64Discovery;
  AutoSettle _autoSettle;
  CurrentExitProbe _currentExitProbe;
  NetworkTypeProbe _networkType;
  CoreVersionProbe _coreVersion;
  DiagReportCollector* _diagReportCollector = nullptr;
  NativeReportStore* _nativeReportStore = nullptr;
  NativeReportQueue* _nativeReportQueue = nullptr;
  SelfDisposingEntry<DiagReportNotifier>* _diagReport = nullptr;
  AccountStateSource* _ownAccount = nullptr;
  IosAccountController* _accountController = nullptr;
  IosSessionStore* _sessionStore = nullptr;
  NativeLegalStore* _legalStore = nullptr;
  IosAccountApi* _accountApi = nullptr;
  StartupNotifier* _startup = nullptr;
  Router* _router = nullptr;
  core::EventStream<core::Done>* _resumes = nullptr;
  WatchdogControlApi* _controlApi = nullptr;
  TunnelWatchdog* _watchdog = nullptr;
  AutoReturnProvider* _autoReturn = nullptr;
};

// The entries defined in their subsystems' own folders make their objects with these too.
template <typename T>
T& AppContainer::_own(std::unique_ptr<T> object) {
  T& ref = *object;
  _owned.push_back(std::shared_ptr<T>(std::move(object)));
  return ref;
}

template <typename T, typename Make>
T& AppContainer::_lazy(T*& slot, Make make) {
  if (!slot) slot = &_own<T>(make());
  return *slot;
}

}  // namespace qox::app
