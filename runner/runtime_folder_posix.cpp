/*
 * Vets the user's runtime folder and builds the file paths inside it.
 */
#include "runner/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>

#include "runner/instance_check.h"

namespace qox::runner {

std::optional<std::string> UserRuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || folder[0] != '/') return std::nullopt;
  struct stat info {};
  if (::stat(folder, &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  // The mask covers the set-id and sticky bits too, so 02700 is refused just as 0755 is.
  if ((info.st_mode & 07777) != 0700) return std::nullopt;
  return std::string(folder);
}

std::string InstanceFilePath(const std::string& folder, const std::u16string& lockName,
                             const std::string& suffix) {
  // With folder "/run/user/1000", name "Global\app.qox.desktop.7" and suffix ".lock" this gives
  // "/run/user/1000/app.qox.desktop.7.lock".
  const QByteArray base = QString::fromStdU16String(LockBaseName(lockName)).toUtf8();
  return folder + "/" + base.toStdString() + suffix;
}

}  // namespace qox::runner
