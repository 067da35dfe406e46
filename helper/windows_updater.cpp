#include "helper/windows_updater.h"

#include "helper/caller_path.h"
#include "helper/file_confinement.h"
#include "helper/helper_log.h"
#include "helper/installer_copy.h"

namespace qox::helper {

std::mutex updateMutex;

namespace {

std::string joined(std::string_view folder, std::string_view name) {
  return cleanPath(joinPath(folder, name));
}

}  // namespace

UpdateError windowsUpdater::prepareDir(std::string& updates) const {
  if (DirError error = secureDataDirs(root, owners)) return "update refused: " + *error;
  updates = joined(root, "updates");
  return std::nullopt;
}

UpdateError windowsUpdater::install(std::string_view envelope, std::string_view path,
                                    const peer& caller) const {
  platformRelease entry;
  if (UpdateError error = verifyRelease(envelope, keys, currentBuild, entry)) return error;
  ConfinedPath confined;
  if (CallerError error = resolveInProfile(installerKind, path, caller, confined)) return error;
  // The caller's file stays open (on Windows shared for reading only) until the end, so that
  // nobody changes it while it is copied.
  OwnedHandle source;
  std::uint64_t sourceSize = 0;
  if (CallerError error = openOwnedRegularFile(installerKind, confined, allowedOwners(caller),
                                               source, sourceSize)) {
    return error;
  }
  // Declared in this order, so that on every way out the locked copy is closed first, then the
  // lock is released, then the source is closed.
  const std::lock_guard lock(updateMutex);
  std::string updates;
  if (UpdateError error = prepareDir(updates)) return error;
  const std::string copy = joined(updates, installerCopyName);
  if (UpdateError error = copyInstaller(source.get(), copy, entry.Size)) return error;
  OwnedHandle locked;
  if (UpdateError error = openLocked(copy, locked)) return error;
  if (UpdateError error = checkInstaller(locked.get(), entry)) {
    locked.reset();
    installerFiles::removeFile(copy);
    return error;
  }
  const std::string log = joined(updates, installerLogName);
  InstallerLaunch command{copy, installerCommandLine(copy, log), installerArguments(log), updates,
                          installerEnv(ownEnvironment(), joined(updates, "tmp"))};
  if (UpdateError error = launch(command)) return error;
  logLine("started the installer for " + entry.Version + " (build " + std::to_string(entry.Build) +
          ")");
  return std::nullopt;
}

}  // namespace qox::helper
