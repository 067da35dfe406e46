#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/data_dirs.h"
#include "helper/installer_launch.h"
#include "helper/release_verify.h"
#include "helper/update_install.h"

namespace qox::helper {

// One update install at a time: held from after the caller's installer was opened until after
// the launch.
extern std::mutex updateMutex;

// The name of the installer copy in the updates folder, and of the installer's own log.
inline constexpr std::string_view installerCopyName = "QOX-update.exe";
inline constexpr std::string_view installerLogName = "install.log";

// The updater of one update request. The release is checked with keys against currentBuild, the
// caller's installer is copied into root's updates folder (secured for owners first) and started
// with launch.
struct windowsUpdater {
  UpdateKeys keys;
  std::int64_t currentBuild = 0;
  std::string root;
  std::vector<DirOwner> owners;
  InstallerLauncher launch;

  // The whole update: the release, the caller's file, the copy, its check and the launch.
  UpdateError install(std::string_view envelope, std::string_view path, const peer& caller) const;

  // Secures the data folders again and gives the updates folder.
  UpdateError prepareDir(std::string& updates) const;
};

}  // namespace qox::helper
