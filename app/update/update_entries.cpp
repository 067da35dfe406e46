// The update side's entries of the root container: the build constants of releases, the
// download folder and the platform's installer.
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

#include <qcoro/qcorofuture.h>

#include "app/state/app_container.h"
#include "app/state/stored_reconnect_marker.h"
#include "app/update/play_updates.h"
#include "app/update/relaunch_command.h"
#include "app/update/windows_update_installer.h"
#include "core/update/release_document.h"
#include "core/update/update_folder.h"
#include "windows_engine/pipe_helper_transport.h"

namespace qox::app {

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
  if (_updateDir) co_return *_updateDir;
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
  const Made made = co_await making;
  if (made.error) std::rethrow_exception(made.error);
  _updateDir = made.folder;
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

}  // namespace qox::app
