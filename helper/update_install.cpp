/*
 * Gathers the trusted folder owners, then hands the document, path and caller to an updater built
 * afresh for each call; if the owners cannot be had, no install is tried.
 */
#include "helper/update_install.h"

#include <string>

#include "helper/windows_updater.h"
#include "qox/build_settings.h"

namespace qox::helper {

UpdateError installUpdate(std::string_view envelope, std::string_view path, const peer& caller) {
  std::vector<DirOwner> owners;
  if (DirError error = trustedDirOwners(owners)) return "update: " + *error;
  const windowsUpdater updater{updateKeys(), parseBuild(std::to_string(qox::build::kBuildNumber)),
                               defaultDataRoot(), owners, launchDetached};
  return updater.install(envelope, path, caller);
}

}  // namespace qox::helper
