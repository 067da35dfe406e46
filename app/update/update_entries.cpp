// The update side's entries of the root container: the build constants of releases, the
// check and its offer, the snooze, the download folder, the update flow with the platform's
// installer, the reconnect marker and the phone store's path.
#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/container/app_container.h"
#include "app/prefs/plain_preferences.h"
#include "app/startup/stored_reconnect_marker.h"
#include "app/update/play_store_page.h"
#include "app/update/play_update_notifier.h"
#include "app/update/play_updates.h"
#include "app/update/relaunch_command.h"
#include "app/update/update_check.h"
#include "app/update/update_flow_notifier.h"
#include "app/update/update_offer.h"
#include "app/update/update_snooze.h"
#include "app/update/windows_update_installer.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/event_channel.h"
#include "core/update/release_document.h"
#include "core/update/update_folder.h"
#include "windows_engine/pipe_helper_transport.h"

namespace qox::app {
namespace {

// Started without an awaiter: the store's path checks again on a resume (never on desktop
// systems), and what it throws ends here.
QCoro::Task<> resumeStoreUpdates(PlayUpdateNotifier& play) {
  try {
    auto resuming = play.resumed();
    co_await resuming;
  } catch (...) {
    qDebug().noquote() << QString::fromStdString("play update: resume failed: " +
                                                 core::errorText(std::current_exception()));
  }
}

}  // namespace

const core::UpdateKeys& AppContainer::updateKeysProvider() const { return core::updateKeys(); }

std::optional<std::string> AppContainer::releasePlatformProvider() const {
  return std::string(core::kReleasePlatform);
}

QCoro::Task<std::optional<std::string>> AppContainer::installerPackageProvider() const {
  // Desktop systems have no installing store.
  co_return std::nullopt;
}

QCoro::Task<bool> AppContainer::playUpdatesProvider() const {
  const int build = appBuildProvider();
  const bool store = storeBuildProvider();
  const bool android = androidProvider();
  auto asking = installerPackageProvider();
  const std::optional<std::string> package = co_await asking;
  co_return playUpdatesFor(build, store, android, package);
}

QCoro::Task<std::filesystem::path> AppContainer::updateDirProvider() {
  // A copy: QCoro moves from a non-const lvalue it is given.
  if (_updateDir) co_return std::filesystem::path(*_updateDir);
  struct Made {
    std::filesystem::path folder;
    std::exception_ptr error;
  };
  // Made and checked on a worker: the file system may be slow.
  QFuture<Made> making = QtConcurrent::run([] {
    Made made;
    try {
      made.folder = core::update_folder::ensure();
    } catch (...) {
      made.error = std::current_exception();
    }
    return made;
  });
  const std::weak_ptr<int> alive = _lifetime;
  const Made made = co_await making;
  if (made.error) std::rethrow_exception(made.error);
  if (!alive.expired()) _updateDir = made.folder;
  co_return made.folder;
}

ReconnectMarker* AppContainer::reconnectMarkerProvider() {
  if (_overrides.reconnectMarker) return _overrides.reconnectMarker.get();
  if (!_storedMarker && _overrides.preferencesFile) {
    _storedMarker = std::make_shared<StoredReconnectMarker>(_overrides.preferencesFile);
    _owned.push_back(_storedMarker);
  }
  return _storedMarker.get();
}

UpdateInstaller* AppContainer::updateInstallerProvider() {
  if (!_updateInstaller) {
    _updateInstaller = std::make_shared<WindowsUpdateInstaller>(
        core::WindowsUpdater(std::make_shared<core::PipeHelperTransport>(_scheduler)),
        [](RelaunchCommand command) -> QCoro::Task<> {
          _startHidden(command);
          co_return;
        },
        QCoreApplication::applicationFilePath().toStdString());
    _owned.push_back(_updateInstaller);
  }
  return _updateInstaller.get();
}

State<AppUpdatePtr>& AppContainer::appUpdateProvider() {
  return _lazy(_updateCheck,
               [this] {
                 return std::make_unique<UpdateCheck>(UpdateCheck::Sources{
                     .snapshot = subscriptionSnapshotProvider(),
                     .appBuild = appBuildProvider(),
                     .playUpdates = [this] { return playUpdatesProvider(); },
                     .storeBuild = storeBuildProvider(),
                     .keys = updateKeysProvider(),
                     .platform = releasePlatformProvider(),
                 });
               })
      .state();
}

State<std::optional<UpdateOffer>>& AppContainer::updateOfferProvider() {
  return _lazy(_updateOffer,
               [this] {
                 auto& update = appUpdateProvider();
                 auto& flow = updateFlowProvider().state();
                 auto& play = playUpdateProvider();
                 const bool blocks = updateBlocksConnectProvider();
                 auto derived = std::make_unique<DerivedState<std::optional<UpdateOffer>>>(
                     [&update, &flow, &play, blocks] {
                       return updateOffer(UpdateOfferInputs{
                           .updateBlocksConnect = blocks,
                           .update = update.get(),
                           .playUpdates = play.applies().get(),
                           .playPhase = play.current().phase,
                           .playVersionCode = play.current().versionCode,
                           .flowPhase = flow.get().phase,
                       });
                     });
                 derived->watch(update);
                 derived->watch(flow);
                 derived->watch(play.state());
                 derived->watch(play.applies());
                 return derived;
               })
      .cell();
}

State<std::optional<UpdateOffer>>& AppContainer::shownUpdateOfferProvider() {
  return _lazy(_shownUpdateOffer,
               [] { return std::make_unique<State<std::optional<UpdateOffer>>>(); });
}

UpdateSnooze& AppContainer::updateSnoozeProvider() {
  auto& preferences = _lazy(_updatePreferences, [this] {
    return std::make_unique<PlainPreferences>(_overrides.preferencesFile);
  });
  return _lazy(_updateSnooze,
               [&preferences] { return std::make_unique<UpdateSnooze>(preferences); });
}

std::optional<nlohmann::ordered_json> AppContainer::updateEnvelopeProvider() {
  const auto& snapshot = subscriptionSnapshotProvider().get();
  const core::AppManifest* manifest = snapshot ? snapshot->manifest() : nullptr;
  const nlohmann::ordered_json* release = manifest ? manifest->app().release() : nullptr;
  if (release == nullptr) return std::nullopt;
  return *release;
}

std::function<void()> AppContainer::appExitProvider() const {
  // Queued, so that the container and the stores unwind in order once the loop ends.
  return [] {
    if (QCoreApplication* application = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  };
}

UpdateFlowNotifier& AppContainer::updateFlowProvider() {
  if (_updateFlow) return *_updateFlow;
  UpdateFlowNotifier& flow = _makeUpdateFlow();
  PlayUpdateNotifier& play = playUpdateProvider();
  // Made after both, so it goes first.
  struct Resumes {
    core::Subscription subscription;
  };
  auto resumes = std::make_shared<Resumes>();
  resumes->subscription = appResumesProvider().listen([&flow, &play](const core::Done&) {
    flow.resumed();
    resumeStoreUpdates(play);
  });
  _owned.push_back(std::move(resumes));
  return flow;
}

UpdateFlowNotifier& AppContainer::_makeUpdateFlow() {
  return _lazy(_updateFlow, [this] {
    auto flow = std::make_unique<UpdateFlowNotifier>(UpdateFlowNotifier::Sources{
        .scheduler = _scheduler,
        .appUpdate = appUpdateProvider(),
        .autoDownload = updateAutoDownloadProvider(),
        .dropsTunnel = updateDropsTunnelProvider(),
        .envelope = [this] { return updateEnvelopeProvider(); },
        .installer = [this] { return updateInstallerProvider(); },
        .appExit = appExitProvider(),
        .updateDir = [this] { return updateDirProvider(); },
        .httpClient = {},
        .tunnelState = tunnelStateProvider(),
        .marker = [this] { return reconnectMarkerProvider(); },
    });
    return flow;
  });
}

State<UpdatePhase>& AppContainer::updateFlowPhaseProvider() {
  return _lazy(_updatePhase,
               [this] {
                 auto& flow = updateFlowProvider().state();
                 auto derived = std::make_unique<DerivedState<UpdatePhase>>(
                     [&flow] { return flow.get().phase; });
                 derived->watch(flow);
                 return derived;
               })
      .cell();
}

PlayUpdateNotifier& AppContainer::playUpdateProvider() {
  return _lazy(_playUpdate, [this] {
    _playMethods = _channel(nullptr, "qox/play_update");
    // Nobody serves the store's state events on desktop systems.
    auto [events, platformEnd] = core::EventChannel::makePair("qox/play_update/state", _scheduler);
    _playEnds = platformEnd;
    auto& preferences = _lazy(_updatePreferences, [this] {
      return std::make_unique<PlainPreferences>(_overrides.preferencesFile);
    });
    return std::make_unique<PlayUpdateNotifier>(PlayUpdateNotifier::Sources{
        .scheduler = _scheduler,
        .playUpdates = [this] { return playUpdatesProvider(); },
        .methods = _playMethods,
        .events = events,
        .tunnelState = tunnelStateProvider(),
        .marker = [this] { return reconnectMarkerProvider(); },
        .appBuild = appBuildProvider(),
        .clock = updateClockProvider(),
        .preferences = preferences,
        // No store app and no opener of store links on desktop systems.
        .openStorePage =
            [] { return openPlayStorePage([](QUrl) -> QCoro::Task<bool> { co_return false; }); },
    });
  });
}

State<PlayUpdatePhase>& AppContainer::playUpdatePhaseProvider() {
  return _lazy(_playUpdatePhase,
               [this] {
                 auto& play = playUpdateProvider().state();
                 auto derived = std::make_unique<DerivedState<PlayUpdatePhase>>(
                     [&play] { return play.get().phase; });
                 derived->watch(play);
                 return derived;
               })
      .cell();
}

State<bool>& AppContainer::updateBannerVisibleProvider() {
  return _lazy(_updateBannerVisible,
               [this] {
                 auto& flow = updateFlowProvider().state();
                 auto& play = playUpdateProvider().state();
                 auto derived = std::make_unique<DerivedState<bool>>([&flow, &play] {
                   const PlayUpdatePhase phase = play.get().phase;
                   return flow.get().release.has_value() ||
                          (phase != PlayUpdatePhase::none && phase != PlayUpdatePhase::available);
                 });
                 derived->watch(flow);
                 derived->watch(play);
                 return derived;
               })
      .cell();
}

}  // namespace qox::app
