#include "app/entry/production_parts.h"

#include <QDesktopServices>
#include <QGuiApplication>

#include <utility>

#include "app/config/engine_license.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/shell/shell_account.h"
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
  _prefsFile = PlainKeyValueFile::forCurrentUser();
  return std::make_shared<SharedPreferencesPrefsStore>(_prefsFile);
}

std::shared_ptr<PlainKeyValueFile> ProductionParts::makePreferencesFile() {
  if (!_prefsFile) _prefsFile = PlainKeyValueFile::forCurrentUser();
  return _prefsFile;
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
  overrides.accountDataStore = _secureStore;
  overrides.systemChannel = _host.system;
  overrides.systemOpener = [](const QUrl& uri) { return QDesktopServices::openUrl(uri); };
}

namespace {

// The shell's view of the account controller.
class ContainerAccount final : public ShellAccount {
 public:
  explicit ContainerAccount(AccountStateSource& controller) : _controller(controller) {}
  bool deletionPending() const override { return _controller.state().get().deletionPending; }
  QCoro::Task<> refresh() override { co_await _controller.refresh(); }
  QCoro::Task<> checkDeletion() override { co_await _controller.checkDeletion(); }

 private:
  AccountStateSource& _controller;
};

}  // namespace

void ProductionParts::showRootView(AppContainer& container) {
  _account = std::make_unique<ContainerAccount>(container.accountStateProvider());
  LinkStream& links = container.deepLinkStreamProvider();
  auto* view = new QoxApp(
      container.routerProvider(), container.userPrefsProvider(), container.resumeCooldownProvider(),
      container.iosAccountEnabledProvider(), *_account, container.entryProvider(),
      [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
      container.pendingImportLinkProvider(), lookupAppLocalizations, {}, appPages(container));
  view->setObjectName(QStringLiteral("qox-root"));
  // The automatic return hears each return of the application to the foreground too.
  auto& resumes = container.appResumesProvider();
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, view,
                   [&resumes, wasAway = false](Qt::ApplicationState state) mutable {
                     if (state != Qt::ApplicationActive) {
                       wasAway = true;
                       return;
                     }
                     if (std::exchange(wasAway, false)) resumes.publish(core::Done{});
                   });
  if (_host.showRootView) _host.showRootView(view);
}

}  // namespace qox::app
