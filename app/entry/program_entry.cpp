/*
 * Runs the program's start as one coroutine, from the stores to the background entries. _steps()
 * makes each object after those it depends on, collects them in Overrides, and moves these into
 * the container. The saved subscription and sign-in are then given their chance to load before the
 * root view is made, and the network check, the start-up and the background entries follow. A
 * failed preferences read or subscription restore is printed and passed over; an exception
 * elsewhere in the steps ends the start in run().
 */
#include "app/entry/program_entry.h"

#include <QDebug>

#include <exception>
#include <utility>

#include "app/config/asset_licenses.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/report/diag_client.h"
#include "app/routing/handoff_links.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/legacy_recheck.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/auto_return_provider.h"
#include "app/supervision/event_journal_feed.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/tunnel_down_alert.h"
#include "app/supervision/tunnel_watchdog.h"
#include "app/update/play_update_notifier.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "core/manifest/manifest_urls.h"
#include "core/prefs/user_prefs.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/one_shot.h"

namespace qox::app {
namespace {

// Debug lines go to the debug console only, never to the journal.
void debugLine(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

// Started without an awaiter: the answer is not needed, its failure only printed.
QCoro::Task<> checkOnce(std::shared_ptr<NetworkMonitor> monitor) {
  try {
    co_await monitor->check();
  } catch (...) {
    debugLine("network: check failed: " + core::errorText(std::current_exception()));
  }
}

// Until the account has read the saved sign-in (it starts reading when its state is first asked
// for), or until the limit passes.
QCoro::Task<> untilSignInRead(AccountStateSource& account, core::Scheduler& scheduler,
                              core::Duration limit) {
  if (!account.state().get().restoring) co_return;
  auto read = std::make_shared<core::OneShot<core::Done>>(scheduler);
  // Nothing suspends between the check above and this registration, so a change on this thread
  // cannot fall between them. The listener and the timer each share ownership of the one-shot, and
  // whichever comes first ends the wait.
  const core::Subscription listening = account.state().listen([read](const IosAccountState& now) {
    if (!now.restoring) read->setValue(core::Done{});
  });
  const core::Timer limitTimer = scheduler.singleShot(limit, [read] { read->setValue({}); });
  co_await read->wait();
}

}  // namespace

ProgramEntry::ProgramEntry(core::Scheduler& scheduler, std::unique_ptr<ProgramParts> parts)
    : _scheduler(scheduler), _parts(std::move(parts)) {}

ProgramEntry::~ProgramEntry() {
  // The timer stops first so that no tick is published while the container's entries are being
  // torn down. The container then goes before the remaining members, whose objects its entries
  // use.
  _tickTimer.cancel();
  _container.reset();
}

QCoro::Task<> ProgramEntry::run() {
  try {
    // An exception that leaves _steps() skips all later steps: if ensureDeviceId throws, for
    // example, no container is made and no view is shown.
    co_await _steps();
  } catch (...) {
    debugLine("main: failed: " + core::errorText(std::current_exception()));
  }
}

QCoro::Task<> ProgramEntry::_steps() {
  ProgramParts& parts = *_parts;
  parts.registerEngineLicense(*_licenses);
  registerAssetLicenses(*_licenses);
  _store = parts.makeSubscriptionStore();
  const std::string deviceId = co_await parts.ensureDeviceId(*_store);
  const std::string secret = co_await parts.ensureClashSecret(*_store);
  _prefs = parts.makePrefsStore();
  _prefsFile = parts.makePreferencesFile();
  // Starts from the defaults, so a read or parse that throws leaves usable preferences and the
  // start goes on.
  core::UserPrefs prefs = core::UserPrefs::defaults();
  try {
    auto reading = _prefs->read();
    const std::optional<QString> text = co_await reading;
    prefs = core::UserPrefs::fromJson(text);
  } catch (...) {
    debugLine("prefs: read failed: " + core::errorText(std::current_exception()));
  }
  _monitor = parts.makeNetworkMonitor();
  _journal = parts.makeEventJournal();
  const core::DeviceIdentity device(deviceId, "windows");
  core::CatalogTrustStore trust = parts.catalogKeys();
  // Takes the journal by reference, so the journal is made first and kept in a member. The
  // provider below takes the client and the store in the same way.
  _client = parts.makeManifestClient(std::move(trust), device, *_journal);
  _provider = parts.makeSubscriptionProvider(*_client, *_store);
  auto& platformLinks = parts.platformLinks();
  auto asking = parts.initialLink();
  const std::optional<QUrl> initial = co_await asking;
  _handoff = parts.makeHandoffLinks();
  std::shared_ptr<LinkStream> links = _handoff->merge(platformLinks, initial);
  auto diag = std::make_shared<DiagClient>(_scheduler, core::manifestBases(), device);

  Overrides overrides;
  overrides.subscriptionStore = _store;
  overrides.subscriptionService = _provider;
  overrides.prefsStore = _prefs;
  overrides.initialUserPrefs = prefs;
  overrides.networkMonitor = _monitor;
  overrides.deepLinkStream = std::move(links);
  overrides.clashApiSecret = secret;
  overrides.eventJournal = _journal;
  overrides.diagClient = std::move(diag);
  // The watchdog's ticks: one every 30 s, from now on.
  auto ticks = std::make_shared<core::EventStream<core::Done>>(_scheduler);
  // The closure shares the stream with the overrides, so the timer never publishes to a destroyed
  // one.
  _tickTimer = _scheduler.periodic(kWatchdogTickPeriod, [ticks] { ticks->publish(core::Done{}); });
  overrides.watchdogTicks = ticks;
  overrides.preferencesFile = _prefsFile;
  overrides.licenseRegistry = _licenses;
  // Called after the common fields are set, so the parts can add to them or replace them, and
  // before the container, which takes the overrides by move.
  parts.completeOverrides(overrides);
  _container = std::make_unique<AppContainer>(_scheduler, std::move(overrides));

  // Restored before the view is made, so that the view starts from the saved subscription; a
  // failure here only means starting without it.
  try {
    auto restoring = _provider->restore();
    co_await restoring;
  } catch (...) {
    debugLine("subscription: restore failed: " + core::errorText(std::current_exception()));
  }
  // The limit keeps a slow read of the sign-in from holding back the view for good; once it
  // passes, the start goes on while the account may still be restoring.
  co_await untilSignInRead(accountStateProvider(*_container), _scheduler, kSignInReadWait);
  parts.showRootView(*_container);
  checkOnce(_monitor);
  // Runs on its own; the notifier reports its failures itself.
  startupProvider(*_container).run();
  keepBackgroundProvidersAlive(*_container);
}

// Needs a complete container, and comes last in _steps(), once the start-up has been set going.
// The entries made here last until ProgramEntry's destructor resets the container.
void keepBackgroundProvidersAlive(AppContainer& container) {
  // Making each entry starts it; the container keeps it for the run.
  tunnelWatchdogProvider(container);
  tunnelDownAlertProvider(container);
  eventJournalFeedProvider(container);
  autoReturnProvider(container);
  legacyRecheckProvider(container);
  // A newer release downloads at once, whether or not a screen shows the update yet.
  updateFlowProvider(container);
  playUpdateProvider(container);
}

}  // namespace qox::app
