#include "helper/update_install.h"

#include <string>

#include "helper/windows_updater.h"
#include "qox/build_settings.h"

namespace qox::helper {

UpdateError installUpdate(std::string_view envelope, std::string_view path, const peer& caller) {
  // Linux: the helper's euid, which cannot fail; the step is kept for the Windows owners.
  const std::vector<DirOwner> owners = trustedDirOwners();
  if (owners.empty()) return std::string("update: no trusted owners for the data folders");
  const windowsUpdater updater{updateKeys(), parseBuild(std::to_string(qox::build::kBuildNumber)),
                               defaultDataRoot(), owners, launchDetached};
  return updater.install(envelope, path, caller);
}

}  // namespace qox::helper
