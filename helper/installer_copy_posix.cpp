#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "helper/helper_text.h"
#include "helper/installer_copy.h"

namespace qox::helper::installerFiles {

namespace {

int fdOf(NativeHandle file) { return static_cast<int>(file); }

}  // namespace

UpdateError removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoText(errno);
  return std::nullopt;
}

UpdateError createExclusive(const std::string& path, OwnedHandle& file) {
  // The Linux copy is made executable for its owner (0700), as the installer is run from it;
  // the folder it is made in is the helper's own and closed to everyone else. O_EXCL with
  // O_NOFOLLOW: nothing of that name, not even a dangling link, may be there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return errnoText(errno);
  file.reset(fd);
  return std::nullopt;
}

UpdateError openForReading(const std::string& path, OwnedHandle& file) {
  // Linux has no sharing modes: the copy stays unchanged because only the helper may write in
  // its updates folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  file.reset(fd);
  return std::nullopt;
}

UpdateError readSome(NativeHandle file, char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fdOf(file), buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return std::nullopt;
    }
    if (errno != EINTR) return errnoText(errno);
  }
}

UpdateError writeAll(NativeHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fdOf(file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoText(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

UpdateError closeFile(OwnedHandle& file) {
  // The handle is given up first: a failed close must not be retried on a number that may
  // already name another file.
  const NativeHandle handle = file.release();
  if (handle != invalidHandle && ::close(fdOf(handle)) != 0 && errno != EINTR) {
    return errnoText(errno);
  }
  return std::nullopt;
}

}  // namespace qox::helper::installerFiles
