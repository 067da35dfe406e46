/*
 * Reads, writes and deletes small files through raw POSIX calls. Both writers share one path:
 * writeTemporary makes a flushed file under a random name beside the target, then rename or link
 * gives it the final name in one step, and the folder is flushed so that the new name lasts.
 * Readers therefore see the old content or the whole new content. Apart from that folder flush and
 * the clean-up, a failed call throws with the errno name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/secure_random.h"
#include "core/store/platform_storage_error.h"
#include "core/store/posix_descriptor.h"
#include "core/store/private_files.h"

namespace qox::core::private_files {
namespace {

namespace fs = std::filesystem;

using posix::Descriptor;
using posix::fail;

void writeAll(int fd, common::ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked: with 10 given and 4 taken, done becomes 4 and the
    // next call offers the other 6.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// A new private file beside `file` holding the data, flushed; gives its path.
fs::path writeTemporary(const fs::path& file, common::ByteView data) {
  const auto suffix = common::secureRandom(8);
  if (!suffix) throw PlatformStorageError("name temporary file", "random source failed");
  fs::path temporary = file;
  temporary += ".tmp-" + common::toHex(*suffix);
  Descriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("create file", errno);
  try {
    writeAll(fd.get(), data);
    if (::fsync(fd.get()) != 0) fail("flush file", errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Closed by hand because close can report a late write error, which the destructor would drop;
  // release keeps the descriptor from being closed twice.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("close file", error);
  }
  return temporary;
}

// Failures are ignored: by now the file already has its final name.
void syncFolder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

void ensureFolder(const fs::path& folder) {
  if (folder.empty()) throw PlatformStorageError("make folder", "ENOENT");
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail("make folder", ENOTDIR);
    return;
  }
  // Missing parents come first. A root is its own parent, which ends the recursion, as does a
  // relative path of one part.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    ensureFolder(folder.parent_path());
  }
  // EEXIST is accepted because someone else may have made the folder after the stat.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("make folder", errno);
}

std::optional<common::Bytes> read(const fs::path& file) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("open file", errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("inspect file", errno);
  if (!S_ISREG(info.st_mode)) fail("open file", EINVAL);
  common::Bytes data;
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read file", errno);
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

void replace(const fs::path& file, common::ByteView data) {
  const fs::path temporary = writeTemporary(file, data);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("replace file", error);
  }
  syncFolder(file.parent_path());
}

bool publish(const fs::path& file, common::ByteView data) {
  const fs::path temporary = writeTemporary(file, data);
  // link refuses an existing name, where rename would replace it; that makes the check and the
  // creation one step.
  const int linked = ::link(temporary.c_str(), file.c_str());
  // Saved before unlink can overwrite errno. The temporary name goes either way, since a
  // successful link leaves the data under the final one.
  const int error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (error == EEXIST) return false;
    fail("publish file", error);
  }
  syncFolder(file.parent_path());
  return true;
}

void remove(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail("delete file", errno);
}

}  // namespace qox::core::private_files
