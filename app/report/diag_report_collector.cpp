/*
 * Builds one problem report by asking the container's entries in turn and handing the facts,
 * together with a scrubber, to core::DiagReport::build. The steps run strictly in sequence, so the
 * report is a series of readings and not one instant. Sources read through _quiet or inside a
 * catch leave an empty value when they fail. The scrubber is made last, since it needs the device
 * id, the access key and the manifest's hosts. Nothing is kept between calls apart from the
 * container reference.
 */
#include "app/report/diag_report_collector.h"

#include <QStringList>

#include <utility>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/network/network_entries.h"
#include "app/platform/platform_entries.h"
#include "app/platform/vpn_lockdown_notifier.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/report/diag_url.h"
#include "app/report/report_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/tunnel_watchdog.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/diagnostics/report_keep_hosts.h"
#include "core/diagnostics/report_scrubber.h"
#include "core/engine/tunnel_engine.h"
#include "core/engine/tunnel_state.h"
#include "core/runtime/with_timeout.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {
namespace {

QString text(std::string_view view) {
  return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

std::optional<QString> text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return QString::fromStdString(*value);
}

// The last path segment of the manifest URL, decoded: the access key. None without segments.
std::optional<QString> subscriptionIdOf(const QUrl& manifestUrl) {
  // A path ending in "/a%20b" gives "a b". collect hands the result to the scrubber, apart from
  // the list of secrets.
  const QStringList segments = urlPathSegments(manifestUrl);
  if (segments.isEmpty()) return std::nullopt;
  return QUrl::fromPercentEncoding(segments.last().toUtf8());
}

core::DiagCatalogInfo catalogInfo(const core::SubscriptionService& service) {
  core::DiagCatalogInfo info;
  // What the service does not know stays unset: without an accepted version there is no sequence,
  // and without a freshness neither its name nor clockUnknown is touched.
  if (const auto& version = service.acceptedVersion()) info.sequence = version->catalogSequence;
  info.fetchedAt = service.fetchedAt();
  info.issuedAt = service.issuedAt();
  info.expiresAt = service.expiresAt();
  if (const auto freshness = service.freshness()) {
    info.freshness = text(core::catalogFreshnessName(freshness->freshness));
    info.clockUnknown = freshness->clockUnknown;
  }
  return info;
}

}  // namespace

DiagReportCollector::DiagReportCollector(AppContainer& container) : _container(container) {}

template <typename T>
QCoro::Task<std::optional<T>> DiagReportCollector::_quiet(QCoro::Task<T> future) {
  try {
    co_return co_await core::withTimeout(_container.scheduler(), std::move(future), kQuietLimit,
                                         "a report source did not answer within 5 seconds");
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<core::DiagReport> DiagReportCollector::collect(QString comment, QUrl manifestUrl) {
  AppContainer& c = _container;
  const DeviceInfo device = co_await deviceInfoProvider(c);
  const std::string networkType = co_await networkTypeProvider(c)();

  core::SubscriptionService& service = subscriptionServiceProvider(c);
  const core::SubscriptionSnapshotRef snapshot = subscriptionSnapshotProvider(c).get();
  // The shared pointer keeps this manifest alive over the waits below, until reportKeepHosts reads
  // it through a raw pointer; without a snapshot that pointer is null.
  const std::shared_ptr<const core::AppManifest> manifest =
      snapshot ? snapshot->sharedManifest() : nullptr;

  VpnLockdownNotifier& lockdownNotifier = vpnLockdownProvider(c);
  // Refreshed before it is read, so the lockdown flags come from this collection and not from an
  // earlier look at the system.
  co_await lockdownNotifier.refresh();
  const VpnLockdown lockdown = lockdownNotifier.get();

  const TunnelWatchdog& watchdog = tunnelWatchdogProvider(c);

  // The device id is read only to be scrubbed: it joins the secrets below and gets no field of its
  // own. A failed read does not stop the report.
  std::optional<std::string> deviceId;
  try {
    deviceId = co_await subscriptionStoreProvider(c).readDeviceId();
  } catch (...) {
    deviceId.reset();
  }
  const std::optional<QString> subscriptionId = subscriptionIdOf(manifestUrl);

  core::DiagAppInfo app{appVersionProvider(c),
                        appBuildProvider(c),
                        QString::fromStdString(device.platform),
                        QString::fromStdString(device.osVersion),
                        QString::fromStdString(device.model),
                        QString::fromStdString(device.abi)};
  core::DiagNetworkInfo network{QString::fromStdString(networkType),
                                QString::fromStdString(device.carrier)};

  core::DiagStateInfo state;
  state.tunnel = text(core::tunnelStateName(tunnelStateProvider(c).get()->state));
  state.location = QString::fromStdString(selectedLocationProvider(c).get());
  state.ruDirect = userPrefsProvider(c).prefs().ruDirect();
  state.excludedApps = co_await _excludedApps();
  state.alwaysOn = lockdown.alwaysOn;
  state.lockdown = lockdown.lockdown;
  state.watchdog.lastOutcome = text(watchdogOutcomeName(watchdog.lastOutcome()));
  state.catalog = catalogInfo(service);

  const core::DiagEngineInfo engine = co_await _engineInfo();
  // Journal and engine log are read after the last wait, so what was written during the earlier
  // steps can still be in them.
  const std::vector<core::JournalEntry> events = eventJournalProvider(c).recent();
  const std::vector<std::string> engineLog = _engineLog();

  QStringList secrets{QString::fromStdString(clashApiSecretProvider(c))};
  if (deviceId) secrets.append(QString::fromStdString(*deviceId));
  const QStringList keepHosts = core::reportKeepHosts(manifest.get(), manifestUrl);
  const core::ReportScrubber scrubber(keepHosts, secrets, subscriptionId);

  co_return core::DiagReport::build(std::move(app), comment, engine, engineLog, events,
                                    std::move(network), scrubber, std::move(state));
}

QCoro::Task<core::DiagEngineInfo> DiagReportCollector::_engineInfo() {
  core::TunnelEngine& engine = tunnelEngineProvider(_container);
  // Copied before the first wait, so digest and selected tag come from the same profile even if
  // the engine changes while the helper answers.
  const std::optional<core::AppliedProfile> applied = engine.applied();
  // Two layers: the outer one is empty when the call failed or ran out of time, the inner one when
  // the engine answered without a helper status. Both are tested before the helper is read.
  const std::optional<std::optional<core::HelperStatus>> status =
      co_await _quiet(engine.helperStatus());

  core::DiagEngineInfo info;
  if (applied) {
    info.configSha256 = QString::fromStdString(applied->digest);
    info.selectedTag = QString::fromStdString(applied->selected);
  }
  // The three quiet calls run one after another, so this method can wait up to 3 x 5 = 15 seconds
  // in all.
  const auto coreVersion = co_await _quiet(coreVersionProvider(_container)());
  if (coreVersion) info.coreVersion = text(*coreVersion);
  const auto autoLeaf = co_await _quiet(currentExitProbeProvider(_container)("auto"));
  if (autoLeaf) info.autoLeaf = text(*autoLeaf);
  if (status && *status) {
    const core::HelperStatus& helper = **status;
    info.helper = core::DiagHelperInfo{
        helper.running, helper.pid,
        helper.build.empty() ? std::nullopt
                             : std::optional<QString>(QString::fromStdString(helper.build))};
  }
  co_return info;
}

std::vector<std::string> DiagReportCollector::_engineLog() {
  // recentLog returns its lines directly and not as a task, so there is nothing to put a time
  // limit on and a catch is enough.
  try {
    return tunnelEngineProvider(_container).recentLog();
  } catch (...) {
    return {};
  }
}

QCoro::Task<std::vector<core::DiagExcludedApp>> DiagReportCollector::_excludedApps() {
  std::vector<core::DiagExcludedApp> apps;
  try {
    const std::vector<ExcludedApp> excluded = co_await excludedAppsProvider(_container);
    for (const ExcludedApp& app : excluded) {
      apps.push_back(core::DiagExcludedApp{app.packageName, excludedAppStatusName(app.status)});
    }
  } catch (...) {
    // Drops what was already copied, so a failure part-way gives an empty list and not a partial
    // one.
    apps.clear();
  }
  co_return apps;
}

}  // namespace qox::app
