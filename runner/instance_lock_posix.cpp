#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "runner/instance_lock.h"
#include "runner/runtime_folder.h"

namespace qox::runner {

InstanceLock::~InstanceLock() { close(); }

void InstanceLock::close() {
  if (_handle >= 0) ::close(static_cast<int>(_handle));
  _handle = -1;
}

// A file lock in the user's own runtime folder (the folder's mode keeps other users out); the
// lock ends with the process, so a crashed first instance leaves nothing that blocks a start.
std::optional<bool> InstanceLock::take(const std::u16string& name, const std::u16string&) {
  close();
  const std::optional<std::string> folder = UserRuntimeFolder();
  if (!folder) return std::nullopt;
  const std::string path = InstanceFilePath(*folder, name, kLockFileSuffix);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  _handle = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  close();
  return std::nullopt;
}

}  // namespace qox::runner
