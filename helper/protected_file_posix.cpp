/*
 * Owns one POSIX descriptor per file and does the writing, emptying and measuring through it. A
 * log is opened first and then checked with fstat on the descriptor, so the checks apply to the
 * very file later written; a fresh file is created exclusively after its name is unlinked. Both
 * ways assign the caller's object only on success, leaving it unchanged on failure. Rotation works
 * by name instead and reopens the log through the same checks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "helper/helper_text.h"
#include "helper/protected_file.h"

namespace qox::helper {

// The source is left at -1, so its destructor closes nothing.
ProtectedFile::ProtectedFile(ProtectedFile&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _path(std::move(other._path)) {}

ProtectedFile& ProtectedFile::operator=(ProtectedFile&& other) noexcept {
  if (this != &other) {
    close();
    _fd = std::exchange(other._fd, -1);
    _path = std::move(other._path);
  }
  return *this;
}

ProtectedFile::~ProtectedFile() { close(); }

void ProtectedFile::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

DirError ProtectedFile::openLog(std::string_view path, const std::vector<DirOwner>& owners,
                                ProtectedFile& file) {
  const std::string name(path);
  // O_NONBLOCK: a pipe planted under the name fails at once instead of waiting for a reader.
  const int fd = ::open(name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return "open " + name + ": " + errnoText(errno);
  // Owns the descriptor from here on, so each early return below closes it.
  ProtectedFile opened(fd, name);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "inspect " + name + ": " + errnoText(errno);
  if (!S_ISREG(info.st_mode)) return name + " is not a regular file";
  if (info.st_nlink != 1) return name + " has more than one link";
  if (std::find(owners.begin(), owners.end(), static_cast<DirOwner>(info.st_uid)) == owners.end()) {
    return name + " has an untrusted owner";
  }
  // The flag was needed only for the open; it is cleared so that later writes wait, also those of
  // a child process that inherits this descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return "open " + name + ": " + errnoText(errno);
  }
  file = std::move(opened);
  return std::nullopt;
}

DirError ProtectedFile::createFresh(std::string_view path, ProtectedFile& file) {
  const std::string name(path);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    return "remove " + name + ": " + errnoText(errno);
  }
  // O_EXCL makes this fail with EEXIST if the name is taken again after the unlink.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "create " + name + ": " + errnoText(errno);
  file = ProtectedFile(fd, name);
  return std::nullopt;
}

DirError ProtectedFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(_fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return "write " + _path + ": " + errnoText(errno);
    }
    // A write may be partial: if 4 of 10 bytes are taken, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

DirError ProtectedFile::truncate() {
  if (::ftruncate(_fd, 0) != 0) return "empty " + _path + ": " + errnoText(errno);
  return std::nullopt;
}

DirError ProtectedFile::rotate(std::string_view previous, const std::vector<DirOwner>& owners) {
  // The names lie in the helper's own folder, which nobody else may change.
  const std::string to(previous);
  if (::rename(_path.c_str(), to.c_str()) != 0) {
    return "rename " + _path + ": " + errnoText(errno);
  }
  ProtectedFile fresh;
  // On failure the descriptor stays open on the renamed file, so writes continue there.
  if (DirError error = openLog(_path, owners, fresh)) return error;
  *this = std::move(fresh);
  return std::nullopt;
}

DirError ProtectedFile::size(std::uint64_t& bytes) const {
  struct stat info {};
  if (::fstat(_fd, &info) != 0) return "inspect " + _path + ": " + errnoText(errno);
  bytes = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

}  // namespace qox::helper
