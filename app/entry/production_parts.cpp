/*
 * Builds the objects a run needs and puts off the costly parts of that work through _stages. The
 * constructor starts reading both key-value files on workers; the make and ensure methods then
 * build stores, clients and monitor over those files and the host's scheduler.
 * makeSubscriptionStore has to come first among the users of _secureStore, since ensureDeviceId,
 * ensureClashSecret and completeOverrides take the pointer it sets. showRootView comes last: it
 * needs a finished container, builds the root widget from its entries, and ties the stages and the
 * showing of the window to the start-up state.
 */
#include "app/entry/production_parts.h"

#include "qox/build_settings.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/config/engine_license.h"
#include "app/container/container_entries.h"
#include "app/entry/free_memory.h"
#include "app/entry/show_when_ready.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/features/home/home_screen.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/network/connectivity_network_monitor.h"
#include "app/network/system_connectivity.h"
#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/shared_preferences_prefs_store.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/handoff_links.h"
#include "app/routing/link_stream.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/app_pages.h"
#include "app/shell/qox_app.h"
#include "app/shell/shell_account.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/supervision/resume_cooldown.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/clash_secret.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/catalog/catalog_keys.h"
#include "core/network/pinned_http_client.h"
#include "core/network/root_bundle.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "core/subscription/subscription_provider.h"

namespace qox::app {

namespace {

// Started without an awaiter: a write that fails leaves the value to this run only, as a
// write that fails at once does.
QCoro::Task<> writeWithoutWaiting(std::function<QCoro::Task<>()> write) {
  // The callable is a by-value parameter, so it lives in the coroutine's frame for as long as the
  // write is suspended. The catch keeps a failure from leaving a coroutine that nobody awaits.
  try {
    co_await write();
  } catch (...) {
  }
}

// The store as ensureDeviceId sees it at start: a new id is written once the start has
// settled; everything else goes to the store itself.
class DeviceIdWrittenLater final : public core::SubscriptionStore {
 public:
  DeviceIdWrittenLater(std::shared_ptr<core::SecureSubscriptionStore> store, StartStages& later)
      : _store(std::move(store)), _later(later) {}

  QCoro::Task<std::optional<core::SubscriptionRecord>> readRecord() override {
    return _store->readRecord();
  }
  QCoro::Task<core::SubscriptionRecord> replaceRecordNext(
      core::SubscriptionRecord record) override {
    return _store->replaceRecordNext(std::move(record));
  }
  QCoro::Task<> replaceRecordIf(core::SubscriptionRecord record,
                                std::optional<std::int64_t> expectedRevision) override {
    return _store->replaceRecordIf(std::move(record), expectedRevision);
  }
  QCoro::Task<std::optional<std::string>> readDeviceId() override { return _store->readDeviceId(); }
  QCoro::Task<> writeDeviceId(std::string id) override {
    // Captures the store and the id, not this: the wrapper is a local of ensureDeviceId and is
    // gone by the time the queued write runs. The inner lambda copies both again so that a
    // suspended write does not lean on the queued closure.
    _later.afterSettled([store = _store, id = std::move(id)] {
      writeWithoutWaiting([store, id] { return store->writeDeviceId(id); });
    });
    // Completes before anything is on disk, so the caller goes on with the new id at once.
    co_return;
  }

 private:
  std::shared_ptr<core::SecureSubscriptionStore> _store;
  StartStages& _later;
};

}  // namespace

// Members are initialized in the order of their declaration, which puts _host first; the stream
// and the stages read its scheduler. _stages is declared last and so destroyed first, while the
// members that its queued callbacks may use still exist.
ProductionParts::ProductionParts(AppHost host)
    : _host(std::move(host)),
      _platformLinks(_host.scheduler),
      // The catalog, account and report clients made below all trust these roots.
      _secureFile(core::SecureKeyValueFile::forCurrentUser()),
      _prefsFile(PlainKeyValueFile::forCurrentUser()),
      _stages(_host.scheduler, [] { return core::prepareBuiltInRootCertificates(); }) {
  // Both stores are read once, on workers, while the window and the theme are made: the reads
  // of the start then find what they ask for in memory. The copies go once the start has
  // settled (or at the first change).
  (void)QtConcurrent::run([file = _secureFile] { file->preload(); });
  (void)QtConcurrent::run([file = _prefsFile] { file->preload(); });
  // The closure shares ownership of both files, so they outlast the wait even if nothing else
  // holds them.
  _stages.afterSettled([secure = _secureFile, plain = _prefsFile] {
    secure->forgetPreloaded();
    plain->forgetPreloaded();
  });
}

// Defined here because the header only forward-declares ShellAccount, and the unique_ptr needs the
// complete type to delete it.
ProductionParts::~ProductionParts() = default;

void ProductionParts::registerEngineLicense(LicenseRegistry& registry) {
  app::registerEngineLicense(registry);
}

std::shared_ptr<core::SubscriptionStore> ProductionParts::makeSubscriptionStore() {
  // Kept under its concrete type as well: the clash secret is read and written through
  // SecureSubscriptionStore, and completeOverrides hands the same object out as the account data
  // store.
  _secureStore = std::make_shared<core::SecureSubscriptionStore>(_host.scheduler, _secureFile);
  return _secureStore;
}

QCoro::Task<std::string> ProductionParts::ensureDeviceId(core::SubscriptionStore&) {
  // The store given is the one made above.
  DeviceIdWrittenLater store(_secureStore, _stages);
  // Awaited here, not returned as a task, because the wrapper is a local: it has to stay in this
  // coroutine's frame until the id has been read or made.
  co_return co_await core::ensureDeviceId(store);
}

QCoro::Task<std::string> ProductionParts::ensureClashSecret(core::SubscriptionStore&) {
  std::shared_ptr<core::SecureSubscriptionStore> store = _secureStore;
  ReadClashSecret read = [store] { return store->readClashSecret(); };
  // Queues the write and completes without suspending, so the secret is usable before it is
  // stored. It reaches _stages through this, so these parts must be alive while
  // app::ensureClashSecret runs; the queued closure itself holds only the store and the secret.
  WriteClashSecret write = [this, store](std::string secret) -> QCoro::Task<> {
    _stages.afterSettled([store, secret = std::move(secret)] {
      writeWithoutWaiting([store, secret] { return store->writeClashSecret(secret); });
    });
    co_return;
  };
  co_return co_await app::ensureClashSecret(std::move(read), std::move(write));
}

std::shared_ptr<PrefsStore> ProductionParts::makePrefsStore() {
  // Uses the same file object as makePreferencesFile, the one the constructor preloads, so the
  // first read can be answered from memory.
  return std::make_shared<SharedPreferencesPrefsStore>(_prefsFile);
}

std::shared_ptr<PlainKeyValueFile> ProductionParts::makePreferencesFile() { return _prefsFile; }

std::shared_ptr<NetworkMonitor> ProductionParts::makeNetworkMonitor() {
  // The source is handed a way to postpone its load, not a finished backend. The callback uses
  // this, so the source may call it only while these parts exist.
  auto source = makeSystemConnectivitySource(_host.scheduler, [this](std::function<void()> load) {
    _stages.afterSettled(std::move(load));
  });
  return std::make_shared<ConnectivityNetworkMonitor>(_host.scheduler, std::move(source));
}

std::shared_ptr<core::EventJournal> ProductionParts::makeEventJournal() {
  return std::make_shared<core::EventJournal>(_host.scheduler.clock());
}

core::CatalogTrustStore ProductionParts::catalogKeys() { return core::catalogKeys(); }

std::shared_ptr<core::ManifestClient> ProductionParts::makeManifestClient(
    core::CatalogTrustStore trust, core::DeviceIdentity device, core::EventJournal& journal) {
  // The callable is run at each fetch and goes through this to _stages, so the client must not
  // fetch once these parts are destroyed.
  return std::make_shared<ManifestClientAfterStart>([this] { return _stages.networkStarted(); },
                                                    std::move(trust), std::move(device), journal,
                                                    _host.scheduler);
}

std::shared_ptr<core::SubscriptionService> ProductionParts::makeSubscriptionProvider(
    core::ManifestClient& client, core::SubscriptionStore& store) {
  return std::make_shared<core::SubscriptionProvider>(client, store, _host.scheduler);
}

core::EventStream<QUrl>& ProductionParts::platformLinks() { return _platformLinks; }

QCoro::Task<std::optional<QUrl>> ProductionParts::initialLink() {
  // No link from the host gives an empty optional, which is different from an empty QUrl.
  if (!_host.initialLink) co_return std::nullopt;
  co_return QUrl(*_host.initialLink);
}

std::shared_ptr<HandoffLinks> ProductionParts::makeHandoffLinks() {
  return std::make_shared<HandoffLinks>(_host.handoff, _host.scheduler);
}

void ProductionParts::completeOverrides(Overrides& overrides) {
  // The same object as the subscription store, so account data and the subscription record go
  // through one store over one file.
  overrides.accountDataStore = _secureStore;
  // Its own client: a manager is never shared between services (each keeps its own trust).
  overrides.iosAccountApi = std::make_shared<IosAccountApiAfterStart>(
      [this] { return _stages.networkStarted(); }, _host.scheduler, core::httpClientTrustingOnly(),
      true, QString::fromUtf8(build::kSiteHost));
  overrides.systemChannel = _host.system;
  overrides.systemOpener = [](const QUrl& uri) { return QDesktopServices::openUrl(uri); };
}

namespace {

// The shell's view of the account controller.
class ContainerAccount final : public ShellAccount {
 public:
  // Keeps a reference and copies no state, so deletionPending() reads the current value at each
  // call. The container that owns the controller must outlive this object.
  explicit ContainerAccount(AccountStateSource& controller) : _controller(controller) {}
  bool deletionPending() const override { return _controller.state().get().deletionPending; }
  QCoro::Task<> refresh() override { co_await _controller.refresh(); }
  QCoro::Task<> checkDeletion() override { co_await _controller.checkDeletion(); }

 private:
  AccountStateSource& _controller;
};

}  // namespace

void ProductionParts::showRootView(AppContainer& container) {
  // Made before the view, which is given a reference to it; the member keeps it alive after this
  // method returns.
  _account = std::make_unique<ContainerAccount>(accountStateProvider(container));
  LinkStream& links = deepLinkStreamProvider(container);
  auto* view = new QoxApp(
      routerProvider(container), userPrefsProvider(container), resumeCooldownProvider(container),
      iosAccountEnabledProvider(container), *_account, entryProvider(container),
      [&links](QoxApp::Link listener) { return links.listen(std::move(listener)); },
      pendingImportLinkProvider(container), lookupAppLocalizations, {}, appPages(container));
  view->setObjectName(QStringLiteral("qox-root"));
  // The automatic return hears each return of the application to the foreground too.
  auto& resumes = appResumesProvider(container);
  // Only a return counts, not the first activation. With wasAway false, Active publishes nothing;
  // Inactive then Active publishes once, and exchange resets the flag, so a further Active
  // publishes nothing. Passing view as the context ends the connection when the view is destroyed.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, view,
                   [&resumes, wasAway = false](Qt::ApplicationState state) mutable {
                     if (state != Qt::ApplicationActive) {
                       wasAway = true;
                       return;
                     }
                     if (std::exchange(wasAway, false)) resumes.publish(core::Done{});
                   });
  // The function passed trims the heap under glibc and has an empty body elsewhere, so this object
  // can be made on either platform.
  _memoryRelease = std::make_unique<QuietMemoryRelease>(
      _host.scheduler, tunnelStateProvider(container), returnFreeMemoryToSystem);
  _stages.follow(view, startupProvider(container).state());
  // A start that shows another page first (sign-in) finds the ball's pictures drawn when home
  // comes.
  _stages.afterSettled([view = QPointer<QWidget>(view)] {
    // The view may have been destroyed before the start settles; the QPointer is then null and
    // nothing is drawn. Height and pixel ratio are read at this point, not when the callback was
    // queued, so they match the window as it then is.
    if (view) prepareHomeScene(view->height(), view->devicePixelRatioF());
  });
  if (_host.showRootView) {
    // The host's function is copied and the view held weakly, so the callback depends on neither
    // this method's locals nor the view's survival. A host without showRootView gets no showing
    // object at all.
    _showing = std::make_unique<ShowWhenReady>(
        _host.scheduler, startupProvider(container).state(),
        [show = _host.showRootView, view = QPointer<QWidget>(view)] {
          if (view) show(view);
        });
  }
}

}  // namespace qox::app
