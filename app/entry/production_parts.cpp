#include "app/entry/production_parts.h"

#include <QLabel>

#include "app/config/engine_license.h"
#include "app/state/app_container.h"
#include "app/state/clash_secret.h"
#include "app/state/connectivity_network_monitor.h"
#include "app/state/handoff_links.h"
#include "app/state/plain_key_value_file.h"
#include "app/state/qt_connectivity_source.h"
#include "app/state/shared_preferences_prefs_store.h"
#include "core/catalog/catalog_keys.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "core/subscription/subscription_provider.h"

namespace qox::app {

ProductionParts::ProductionParts(AppHost host)
    : _host(std::move(host)), _platformLinks(_host.scheduler) {}

ProductionParts::~ProductionParts() = default;

void ProductionParts::registerEngineLicense(LicenseRegistry& registry) {
  app::registerEngineLicense(registry);
}

std::shared_ptr<core::SubscriptionStore> ProductionParts::makeSubscriptionStore() {
  _secureStore = std::make_shared<core::SecureSubscriptionStore>(
      _host.scheduler, core::SecureKeyValueFile::forCurrentUser());
  return _secureStore;
}

QCoro::Task<std::string> ProductionParts::ensureDeviceId(core::SubscriptionStore& store) {
  co_return co_await core::ensureDeviceId(store);
}

QCoro::Task<std::string> ProductionParts::ensureClashSecret(core::SubscriptionStore&) {
  co_return co_await app::ensureClashSecret(*_secureStore);
}

std::shared_ptr<PrefsStore> ProductionParts::makePrefsStore() {
  return std::make_shared<SharedPreferencesPrefsStore>(PlainKeyValueFile::forCurrentUser());
}

std::shared_ptr<NetworkMonitor> ProductionParts::makeNetworkMonitor() {
  return std::make_shared<ConnectivityNetworkMonitor>(_host.scheduler,
                                                      std::make_shared<QtConnectivitySource>());
}

std::shared_ptr<core::EventJournal> ProductionParts::makeEventJournal() {
  return std::make_shared<core::EventJournal>(_host.scheduler.clock());
}

core::CatalogTrustStore ProductionParts::catalogKeys() { return core::catalogKeys(); }

std::shared_ptr<core::ManifestClient> ProductionParts::makeManifestClient(
    core::CatalogTrustStore trust, core::DeviceIdentity device, core::EventJournal& journal) {
  return std::make_shared<core::ManifestClient>(std::move(trust), std::move(device), journal,
                                                _host.scheduler);
}

std::shared_ptr<core::SubscriptionService> ProductionParts::makeSubscriptionProvider(
    core::ManifestClient& client, core::SubscriptionStore& store) {
  return std::make_shared<core::SubscriptionProvider>(client, store, _host.scheduler);
}

core::EventStream<QUrl>& ProductionParts::platformLinks() { return _platformLinks; }

QCoro::Task<std::optional<QUrl>> ProductionParts::initialLink() {
  if (!_host.initialLink) co_return std::nullopt;
  co_return QUrl(*_host.initialLink);
}

std::shared_ptr<HandoffLinks> ProductionParts::makeHandoffLinks() {
  return std::make_shared<HandoffLinks>(_host.handoff, _host.scheduler);
}

void ProductionParts::completeOverrides(Overrides& overrides) {
  overrides.systemChannel = _host.system;
}

void ProductionParts::showRootView(AppContainer&) {
  auto* view = new QLabel(QStringLiteral("QOX"));
  view->setObjectName(QStringLiteral("qox-root"));
  view->setAlignment(Qt::AlignCenter);
  if (_host.showRootView) _host.showRootView(view);
}

}  // namespace qox::app
