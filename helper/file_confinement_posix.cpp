#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "helper/file_confinement.h"
#include "helper/helper_text.h"

namespace qox::helper::confinement {

namespace {

int fdOf(NativeHandle file) { return static_cast<int>(file); }

}  // namespace

CallerError resolveLinks(std::string_view path, std::string& resolved) {
  const std::string name(path);
  char buffer[PATH_MAX];
  if (::realpath(name.c_str(), buffer) == nullptr) return errnoText(errno);
  resolved = buffer;
  return std::nullopt;
}

CallerError openNoFollow(std::string_view path, OwnedHandle& file) {
  const std::string name(path);
  // O_NONBLOCK: a FIFO planted under the name opens at once instead of waiting for a writer
  // (and is then refused as not a regular file); O_NOCTTY: a terminal never becomes ours.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  file.reset(fd);
  return std::nullopt;
}

CallerError finalPath(NativeHandle file, std::string& path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fdOf(file));
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n < 0) return errnoText(errno);
  if (static_cast<std::size_t>(n) >= buffer.size()) return "path too long";
  // A file deleted since it was opened has " (deleted)" after its name, which is then no path
  // inside any folder: it stays open but fails the folder check (never a wrong pass).
  path.assign(buffer.data(), static_cast<std::size_t>(n));
  return std::nullopt;
}

bool isDiskFile(NativeHandle file) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0) return false;
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

CallerError fileFacts(NativeHandle file, FileFacts& facts) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0) return errnoText(errno);
  facts.diskFile = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
  facts.directoryOrLink = !S_ISREG(info.st_mode);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

CallerError fileOwner(NativeHandle file, std::string& sid) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0) return errnoText(errno);
  sid = "S-1-22-1-" + std::to_string(info.st_uid);
  return std::nullopt;
}

std::string administratorsSid() { return "S-1-22-1-0"; }

CallerError readAtMost(NativeHandle file, std::uint64_t limit, std::string& content) {
  content.assign(static_cast<std::size_t>(limit), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fdOf(file), content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      content.clear();
      return errnoText(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return std::nullopt;
}

}  // namespace qox::helper::confinement
