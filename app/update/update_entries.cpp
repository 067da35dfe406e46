// The update side's entries of the root container: the build constants of releases, the
// check and its offer, the snooze, the download folder, the update flow with the platform's
// installer, the reconnect marker and the phone store's path.
#include "app/update/update_entries.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/derived_state.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/platform/platform_entries.h"
#include "app/prefs/plain_preferences.h"
#include "app/startup/reconnect_marker.h"
#include "app/startup/stored_reconnect_marker.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/update/play_store_page.h"
#include "app/update/play_update_notifier.h"
#include "app/update/play_updates.h"
#include "app/update/relaunch_command.h"
#include "app/update/update_check.h"
#include "app/update/update_flow_notifier.h"
#include "app/update/update_installer.h"
#include "app/update/update_offer.h"
#include "app/update/update_snooze.h"
#include "app/update/windows_update_installer.h"
#include "core/runtime/domain_error.h"
#include "core/runtime/event_channel.h"
#include "core/runtime/scheduler.h"
#include "core/update/release_document.h"
#include "core/update/update_folder.h"
#include "windows_engine/pipe_helper_transport.h"

namespace qox::app {
namespace {

// What the providers below have made so far for one container; an empty slot means not made yet.
// The raw pointers do not own their objects: the factories hand a unique_ptr to c.lazy. The shared
// pointers hold what is made without c.lazy.
struct UpdateSlots {
  std::optional<std::filesystem::path> updateDir;
  std::shared_ptr<ReconnectMarker> storedMarker;
  std::shared_ptr<UpdateInstaller> updateInstaller;
  UpdateCheck* updateCheck = nullptr;
  DerivedState<std::optional<UpdateOffer>>* updateOffer = nullptr;
  State<std::optional<UpdateOffer>>* shownUpdateOffer = nullptr;
  // One object for both updateSnoozeProvider and playUpdateProvider: whichever runs first makes
  // it, so their two factories have to stay the same.
  PlainPreferences* updatePreferences = nullptr;
  UpdateSnooze* updateSnooze = nullptr;
  UpdateFlowNotifier* updateFlow = nullptr;
  DerivedState<UpdatePhase>* updatePhase = nullptr;
  PlayUpdateNotifier* playUpdate = nullptr;
  DerivedState<PlayUpdatePhase>* playUpdatePhase = nullptr;
  DerivedState<bool>* updateBannerVisible = nullptr;
  std::shared_ptr<core::MethodChannel> playMethods;
  std::shared_ptr<void> playEnds;
};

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

UpdateFlowNotifier& makeUpdateFlow(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c.lazy(s.updateFlow, [&c] {
    // The plain members are resolved now, which also makes the update check if it does not exist
    // yet. The lambdas go back to the container when called, so the installer, the marker and the
    // download folder are not made just because the flow is. They capture the container by
    // reference and must not be called after it is gone.
    auto flow = std::make_unique<UpdateFlowNotifier>(UpdateFlowNotifier::Sources{
        .scheduler = c.scheduler(),
        .appUpdate = appUpdateProvider(c),
        .autoDownload = updateAutoDownloadProvider(c),
        .dropsTunnel = updateDropsTunnelProvider(c),
        .envelope = [&c] { return updateEnvelopeProvider(c); },
        .installer = [&c] { return updateInstallerProvider(c); },
        .appExit = appExitProvider(c),
        .updateDir = [&c] { return updateDirProvider(c); },
        .httpClient = {},
        .tunnelState = tunnelStateProvider(c),
        .marker = [&c] { return reconnectMarkerProvider(c); },
    });
    return flow;
  });
}

}  // namespace

const core::UpdateKeys& updateKeysProvider(AppContainer&) { return core::updateKeys(); }

core::Clock updateClockProvider(AppContainer& c) { return c.scheduler().clock(); }

// Never empty here, so the check made by appUpdateProvider always has a platform to look up; a
// document without an entry for it still gives the empty result.
std::optional<std::string> releasePlatformProvider(AppContainer&) {
  return std::string(core::kReleasePlatform);
}

QCoro::Task<std::optional<std::string>> installerPackageProvider(AppContainer&) {
  // Desktop systems have no installing store.
  co_return std::nullopt;
}

QCoro::Task<bool> playUpdatesProvider(AppContainer& c) {
  // Everything needed from the container is read before the await; after it only local values are
  // used, so resuming does not touch the container.
  const int build = appBuildProvider(c);
  const bool store = storeBuildProvider(c);
  const bool android = androidProvider(c);
  auto asking = installerPackageProvider(c);
  const std::optional<std::string> package = co_await asking;
  co_return playUpdatesFor(build, store, android, package);
}

QCoro::Task<std::filesystem::path> updateDirProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  // A copy: QCoro moves from a non-const lvalue it is given.
  if (s.updateDir) co_return std::filesystem::path(*s.updateDir);
  // Carries either the folder or the error back from the worker. Qt passes on only exceptions
  // derived from QException as they are, so any other kind would lose its type on the way; as a
  // value it can be thrown again unchanged after the await.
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
  // Taken before the await, while the container certainly exists. The slots belong to the
  // container, so s may be written afterwards only if this has not expired.
  const std::weak_ptr<const void> alive = c.lifetime();
  const Made made = co_await making;
  if (made.error) std::rethrow_exception(made.error);
  // Only a success is remembered: after an error the slot stays empty, and the next call tries
  // again. If the container has gone meanwhile, the caller still gets the folder.
  if (!alive.expired()) s.updateDir = made.folder;
  co_return made.folder;
}

ReconnectMarker* reconnectMarkerProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  // An override wins over the stored marker. With neither an override nor a preferences file the
  // result is null, so callers have to allow for having no marker.
  if (c.overrides().reconnectMarker) return c.overrides().reconnectMarker.get();
  if (!s.storedMarker && c.overrides().preferencesFile) {
    s.storedMarker = std::make_shared<StoredReconnectMarker>(c.overrides().preferencesFile);
    c.keep(s.storedMarker);
  }
  return s.storedMarker.get();
}

UpdateInstaller* updateInstallerProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  if (!s.updateInstaller) {
    // The installer gets the program's path and a function that starts the relaunch command, so it
    // does not depend on how a process is started on this system.
    s.updateInstaller = std::make_shared<WindowsUpdateInstaller>(
        core::WindowsUpdater(std::make_shared<core::PipeHelperTransport>(c.scheduler())),
        [](RelaunchCommand command) -> QCoro::Task<> {
          // The command is taken by value, so it lives in the coroutine's own frame. If the start
          // fails, the std::system_error is stored in the task and reaches whoever awaits it.
          _startHidden(command);
          co_return;
        },
        QCoreApplication::applicationFilePath().toStdString());
    c.keep(s.updateInstaller);
  }
  return s.updateInstaller.get();
}

State<AppUpdatePtr>& appUpdateProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c
      .lazy(s.updateCheck,
            [&c] {
              // The build, the store flag and the platform are fixed when the check is made;
              // whether the phone store applies is asked anew in each run, through the lambda.
              return std::make_unique<UpdateCheck>(UpdateCheck::Sources{
                  .snapshot = subscriptionSnapshotProvider(c),
                  .appBuild = appBuildProvider(c),
                  .playUpdates = [&c] { return playUpdatesProvider(c); },
                  .storeBuild = storeBuildProvider(c),
                  .keys = updateKeysProvider(c),
                  .platform = releasePlatformProvider(c),
              });
            })
      .state();
}

State<std::optional<UpdateOffer>>& updateOfferProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c
      .lazy(s.updateOffer,
            [&c] {
              auto& update = appUpdateProvider(c);
              auto& flow = updateFlowProvider(c).state();
              auto& play = playUpdateProvider(c);
              // Read once and captured by value, unlike the other inputs, which the lambda reads
              // again each time the offer is worked out.
              const bool blocks = updateBlocksConnectProvider(c);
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
              // The four watched cells match what the lambda reads: the update, the flow, the
              // store's state and whether the store applies. An input added to the lambda needs
              // its own watch here, or its changes would not bring a new offer.
              derived->watch(update);
              derived->watch(flow);
              derived->watch(play.state());
              derived->watch(play.applies());
              return derived;
            })
      .cell();
}

State<std::optional<UpdateOffer>>& shownUpdateOfferProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  // A plain cell, made without a value or a source: unlike the one from updateOfferProvider it
  // follows nothing by itself and holds what its users set.
  return c.lazy(s.shownUpdateOffer,
                [] { return std::make_unique<State<std::optional<UpdateOffer>>>(); });
}

UpdateSnooze& updateSnoozeProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  auto& preferences = c.lazy(s.updatePreferences, [&c] {
    return std::make_unique<PlainPreferences>(c.overrides().preferencesFile);
  });
  return c.lazy(s.updateSnooze,
                [&preferences] { return std::make_unique<UpdateSnooze>(preferences); });
}

std::optional<nlohmann::ordered_json> updateEnvelopeProvider(AppContainer& c) {
  // Reads the snapshot at the moment of the call, so the flow gets the release document current
  // then. No snapshot, no catalog and a catalog without a release all give nullopt.
  const auto& snapshot = subscriptionSnapshotProvider(c).get();
  const core::AppManifest* manifest = snapshot ? snapshot->manifest() : nullptr;
  const nlohmann::ordered_json* release = manifest ? manifest->app().release() : nullptr;
  if (release == nullptr) return std::nullopt;
  // Returned as a copy, because the pointer is good only as long as the catalog that owns the
  // document.
  return *release;
}

std::function<void()> appExitProvider(AppContainer&) {
  // Queued, so that the container and the stores unwind in order once the loop ends.
  return [] {
    // Without an application object there is no event loop to end, and the call does nothing.
    if (QCoreApplication* application = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  };
}

UpdateFlowNotifier& updateFlowProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  // Does more than save work: the code below registers a resume listener, and without this return
  // each call would add another one, so a single resume would be handled several times.
  if (s.updateFlow) return *s.updateFlow;
  // The flow and the store's notifier are both made before the listener, which captures them by
  // reference and so must not outlive either of them.
  UpdateFlowNotifier& flow = makeUpdateFlow(c);
  PlayUpdateNotifier& play = playUpdateProvider(c);
  // Made after both, so it goes first.
  struct Resumes {
    core::Subscription subscription;
  };
  auto resumes = std::make_shared<Resumes>();
  resumes->subscription = appResumesProvider(c).listen([&flow, &play](const core::Done&) {
    // The flow handles the resume first. The store's part is started without waiting for it, so
    // this callback returns while that may still be running, and its errors end in
    // resumeStoreUpdates.
    flow.resumed();
    resumeStoreUpdates(play);
  });
  c.keep(std::move(resumes));
  return flow;
}

State<UpdatePhase>& updateFlowPhaseProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c
      .lazy(s.updatePhase,
            [&c] {
              // Asking through updateFlowProvider, not makeUpdateFlow, makes sure that the resume
              // listener exists too, even when the phase is the first thing anyone asks for.
              auto& flow = updateFlowProvider(c).state();
              auto derived =
                  std::make_unique<DerivedState<UpdatePhase>>([&flow] { return flow.get().phase; });
              derived->watch(flow);
              return derived;
            })
      .cell();
}

PlayUpdateNotifier& playUpdateProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c.lazy(s.playUpdate, [&c, &s] {
    // Kept in the slots as well as handed to the notifier below, so the channel stays alive as
    // long as the slots do.
    s.playMethods = runnerChannel(c, nullptr, "qox/play_update");
    // Nobody serves the store's state events on desktop systems.
    auto [events, platformEnd] =
        core::EventChannel::makePair("qox/play_update/state", c.scheduler());
    // Stored without its type, because nothing here calls it; the slot only keeps the platform's
    // end of the pair alive after this factory returns.
    s.playEnds = platformEnd;
    auto& preferences = c.lazy(s.updatePreferences, [&c] {
      return std::make_unique<PlainPreferences>(c.overrides().preferencesFile);
    });
    // The store question and the marker are passed as lambdas and looked up when needed, while the
    // tunnel state, the build and the clock are resolved now. Since the opener at the end always
    // answers false, opening the store page never reports success here.
    return std::make_unique<PlayUpdateNotifier>(PlayUpdateNotifier::Sources{
        .scheduler = c.scheduler(),
        .playUpdates = [&c] { return playUpdatesProvider(c); },
        .methods = s.playMethods,
        .events = events,
        .tunnelState = tunnelStateProvider(c),
        .marker = [&c] { return reconnectMarkerProvider(c); },
        .appBuild = appBuildProvider(c),
        .clock = updateClockProvider(c),
        .preferences = preferences,
        // No store app and no opener of store links on desktop systems.
        .openStorePage =
            [] { return openPlayStorePage([](QUrl) -> QCoro::Task<bool> { co_return false; }); },
    });
  });
}

State<PlayUpdatePhase>& playUpdatePhaseProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c
      .lazy(s.playUpdatePhase,
            [&c] {
              // The lambda keeps a reference to the notifier's state, so the notifier is made
              // first and has to outlive the derived cell.
              auto& play = playUpdateProvider(c).state();
              auto derived = std::make_unique<DerivedState<PlayUpdatePhase>>(
                  [&play] { return play.get().phase; });
              derived->watch(play);
              return derived;
            })
      .cell();
}

State<bool>& updateBannerVisibleProvider(AppContainer& c) {
  auto& s = c.entrySlots<UpdateSlots>();
  return c
      .lazy(s.updateBannerVisible,
            [&c] {
              auto& flow = updateFlowProvider(c).state();
              auto& play = playUpdateProvider(c).state();
              auto derived = std::make_unique<DerivedState<bool>>([&flow, &play] {
                // Either path is enough. A release held by the flow shows the banner whatever the
                // flow's phase; on the store's path a merely available update does not, so with no
                // release and the phase available the result is false, and it turns true once that
                // phase moves on to anything but none.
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
