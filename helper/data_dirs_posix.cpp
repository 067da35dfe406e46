/*
 * Carries out the data folder steps with Linux system calls. A failed call comes back as text,
 * while an entry that is merely unfit leaves adopted false without an error, which makes
 * ensureTrustedDir move it aside. adoptDir tests the folder and sets its mode through one
 * descriptor, so renaming the path in between cannot switch the folder under it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "helper/helper_text.h"

namespace qox::helper {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // since.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd;
};

}  // namespace

std::string defaultDataRoot() {
  const char* state = std::getenv("STATE_DIRECTORY");
  if (state != nullptr && *state != '\0') return state;
  return "/var/lib/qox";
}

DirError trustedDirOwners(std::vector<DirOwner>& owners) {
  owners = {static_cast<DirOwner>(::geteuid())};
  return std::nullopt;
}

DirError createSecureDir(std::string_view path, bool& exists) {
  exists = false;
  const std::string name(path);
  // The umask can only take bits away from 0700, so the new folder is closed to others even before
  // adoptDir sets the mode.
  if (::mkdir(name.c_str(), 0700) == 0) return std::nullopt;
  if (errno == EEXIST) {
    exists = true;
    return std::nullopt;
  }
  return errnoText(errno);
}

DirError adoptDir(std::string_view path, const std::vector<DirOwner>& owners, bool& adopted) {
  adopted = false;
  const std::string name(path);
  // O_NOFOLLOW|O_DIRECTORY: a link, a file or a device is refused by the open itself, without
  // opening what it is or points to.
  const Descriptor dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    // These errors mark the entry as unfit; another errno, such as ENOENT, is returned and ends
    // the rounds.
    if (errno == ELOOP || errno == ENOTDIR || errno == EACCES) return std::nullopt;
    return "open " + name + ": " + errnoText(errno);
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return "inspect " + name + ": " + errnoText(errno);
  if (!S_ISDIR(info.st_mode)) return std::nullopt;
  if (std::find(owners.begin(), owners.end(), static_cast<DirOwner>(info.st_uid)) == owners.end()) {
    return std::nullopt;
  }
  if (::fchmod(dir.get(), 0700) != 0) return "secure " + name + ": " + errnoText(errno);
  adopted = true;
  return std::nullopt;
}

DirError moveAside(std::string_view path) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string from(path);
  const std::string to = from + ".untrusted-" + std::to_string(nanoseconds);
  // The rename acts on a link itself, not its target, and RENAME_NOREPLACE makes it fail if the
  // new name is taken.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return "move untrusted " + from + " aside: " + errnoText(errno);
  }
  logLine("moved untrusted " + from + " aside to " + to);
  return std::nullopt;
}

}  // namespace qox::helper
