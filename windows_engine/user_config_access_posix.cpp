/*
 * Supplies the POSIX side of the per-user configuration: finding the data folder, naming the user,
 * restricting permissions and creating the file. Failures surface as UserConfigError, with the
 * system's error text where errno explains them. Both file operations work on an open descriptor,
 * so the checks and the change apply to the same object even if the path is replaced meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "windows_engine/user_config_access.h"
#include "windows_engine/user_config_file.h"

namespace qox::core {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw UserConfigError(what + ": " + std::strerror(error));
}

// An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME.
std::optional<std::filesystem::path> fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> defaultUserDataBase() {
  if (auto data = fromEnvironment("XDG_DATA_HOME")) return data;
  if (auto home = fromEnvironment("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::string currentUserSid() { return "S-1-22-1-" + std::to_string(::geteuid()); }

void setAccessList(const std::filesystem::path& path, const std::string& sddl) {
  // The list is not parsed: userConfigSddl puts OICI only in a folder's list, so finding it
  // selects the directory checks and 0700.
  const bool folder = sddl.find("OICI") != std::string::npos;
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path; the type check below then
  // rejects it.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
  if (fd < 0) fail("could not restrict " + path.string() + " to the current user", errno);
  struct stat st {};
  const bool fits = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                    (folder ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && st.st_nlink == 1));
  const bool restricted = fits && ::fchmod(fd, folder ? 0700 : 0600) == 0;
  // close may overwrite errno, so the value is taken first.
  const int error = errno;
  ::close(fd);
  if (!fits) throw UserConfigError("could not restrict " + path.string() + " to the current user");
  if (!restricted) fail("could not restrict " + path.string() + " to the current user", error);
}

void writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("could not create " + path.string(), errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal that arrives before anything was written only repeats the call; a short write
    // advances written and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      fail("could not write " + path.string(), error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail("could not flush " + path.string(), error);
  }
  if (::close(fd) != 0) fail("could not close " + path.string(), errno);
}

}  // namespace qox::core
