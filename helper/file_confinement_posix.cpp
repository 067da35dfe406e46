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

CallerError openBeneath(std::string_view folder, std::string_view path, OwnedHandle& file) {
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      (folder != "/" && path[folder.size()] != '/')) {
    return "the path does not lie inside " + std::string(folder);
  }
  std::string_view rest = path.substr(folder == "/" ? 1 : folder.size() + 1);
  const std::string top(folder);
  OwnedHandle at(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return errnoText(errno);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    if (part.empty() || part == "." || part == "..") return "the path is not clean";
    if (slash == std::string_view::npos) {
      // O_NONBLOCK: a FIFO planted under the name opens at once instead of waiting for a
      // writer (and is then refused as not a regular file); O_NOCTTY: a terminal never
      // becomes ours.
      const int fd = ::openat(fdOf(at.get()), part.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errnoText(errno);
      file.reset(fd);
      return std::nullopt;
    }
    // A folder on the way that is a link (or was swapped for one) fails here: ENOTDIR.
    const int next =
        ::openat(fdOf(at.get()), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errnoText(errno);
    at.reset(next);
    rest.remove_prefix(slash + 1);
  }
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
