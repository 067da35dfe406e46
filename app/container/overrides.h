#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/config/build_flags.h"
#include "app/config/external_opener.h"
#include "app/config/launch_external.h"
#include "app/feature_records/ios_account.h"
#include "app/network/network_monitor.h"
#include "app/platform/platform_animations.h"
#include "app/routing/link_stream.h"
#include "app/startup/reconnect_marker.h"
#include "app/supervision/exit_probe_functions.h"
#include "app/tunnel/network_lookups.h"
#include "core/diag/event_journal.h"
#include "core/engine/tunnel_engine.h"
#include "core/network/nat64.h"
#include "core/prefs/user_prefs.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/one_shot.h"
#include "core/store/account_data_store.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {

class PrefsStore;
class DiagClient;
class ConnectivitySource;
class IosAccountApi;
class PlainKeyValueFile;
class LicenseRegistry;

// Makes the run's one engine.
using TunnelEngineFactory = std::function<std::shared_ptr<core::TunnelEngine>()>;

// What the program entry hands the root container, in this order; tests build containers with
// fakes through the same struct. An empty member leaves the entry at its own value.
struct Overrides {
  // Without it, first use fails with UnimplementedError("subscriptionStoreProvider").
  std::shared_ptr<core::SubscriptionStore> subscriptionStore;
  // The same secure store's account values (the session, legal receipts, report attempt).
  // Without it, first use fails with UnimplementedError("accountDataStoreProvider").
  std::shared_ptr<core::AccountDataStore> accountDataStore;
  // Without it, first use fails with UnimplementedError("subscriptionServiceProvider").
  std::shared_ptr<core::SubscriptionService> subscriptionService;
  // Without it, first use fails with UnimplementedError("prefsStoreProvider").
  std::shared_ptr<PrefsStore> prefsStore;
  // The preferences read at start; the defaults otherwise.
  core::UserPrefs initialUserPrefs = core::UserPrefs::defaults();
  // Without it, first use fails with UnimplementedError("networkMonitorProvider").
  std::shared_ptr<NetworkMonitor> networkMonitor;
  // The links arriving while the app runs (the hand-off's merged stream); an empty stream
  // otherwise.
  std::shared_ptr<LinkStream> deepLinkStream;
  // The control-API secret kept by the secure store; a freshly made one otherwise.
  std::optional<std::string> clashApiSecret;
  // The journal the manifest client writes to; a new, separate journal otherwise.
  std::shared_ptr<core::EventJournal> eventJournal;
  // The diagnostics client carrying the device identity.
  std::shared_ptr<DiagClient> diagClient;
  // The watchdog's periodic ticks; a stream that never ticks otherwise.
  std::shared_ptr<core::EventStream<core::Done>> watchdogTicks;

  // Entries the program entry leaves at their own values.
  TunnelEngineFactory tunnelEngine;
  std::optional<core::Duration> engineStartTimeout;  // 30 s
  std::optional<core::Duration> retryDelay;          // 900 ms
  Nat64Discovery nat64Discovery;                     // the RFC 7050 discovery
  CatalogAddressesLookup catalogAddresses;           // the built-in catalog addresses
  AutoSettle autoSettle;                             // the exits probe's settle
  CurrentExitProbe currentExitProbe;                 // the exits probe's current leaf
  // The reconnect-after-update marker; the one stored in the preferences file otherwise (none
  // without that file).
  std::shared_ptr<ReconnectMarker> reconnectMarker;
  // The plain preferences file where the update side keeps its keys; none keeps them nowhere.
  std::shared_ptr<PlainKeyValueFile> preferencesFile;
  std::optional<core::Duration> legacyRecheckInterval;  // 120 s
  // The app's ends of the runner's notice channels; without them, ends whose other side
  // nobody serves (as on a system whose runner has no end for a channel).
  std::shared_ptr<core::MethodChannel> systemChannel;  // "qox/system"
  std::shared_ptr<core::MethodChannel> engineChannel;  // "qox/engine"
  // The build's flags; the build's own otherwise.
  std::optional<BuildFlags> buildFlags;
  // The account as the router and the shell read it; the container's own otherwise.
  std::shared_ptr<AccountStateSource> accountState;
  // The account-service client; one over the built-in roots and the site host otherwise.
  std::shared_ptr<IosAccountApi> iosAccountApi;
  std::optional<core::Duration> manifestRefreshTimeout;  // 8 s
  // The system's preferred locales, first first; the system's own otherwise.
  std::function<QStringList()> systemLocales;
  // A fixed port of the engine's control API; the running configuration's otherwise.
  std::optional<int> controlApiPort;
  // Makes the connectivity source of the network-type check; the platform's otherwise.
  std::function<std::shared_ptr<ConnectivitySource>()> connectivitySource;
  // The platform's request to turn animations off; the system's own otherwise.
  std::shared_ptr<PlatformAnimations> platformAnimations;
  // What opens addresses outside the app (the widget layer's system call); without it nothing
  // is opened.
  ExternalOpener::SystemOpener systemOpener;
  // Opens links for the screens; the opener above in either mode otherwise.
  ExternalLauncher externalLauncher;
  // The support chat's link (none: no link); the built-in one otherwise.
  std::optional<std::optional<QUrl>> supportUrl;
  // The licences registered at start, which the licences page lists; an empty registry
  // otherwise.
  std::shared_ptr<const LicenseRegistry> licenseRegistry;
};

}  // namespace qox::app
