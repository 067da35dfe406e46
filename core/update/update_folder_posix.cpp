/*
 * Makes, checks and empties the download folder through open directory descriptors. ensure() picks
 * the cache root, makes the missing levels, then checks owner and mode on the folder it has
 * opened. removeAllBut() opens the folder in the same way and deletes entries by name relative to
 * that descriptor, so a path renamed meanwhile cannot redirect the deletion. Failures carry errno,
 * which must be read before another call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/store/platform_storage_error.h"
#include "core/store/posix_descriptor.h"
#include "core/update/update_folder.h"

namespace qox::core::update_folder {
namespace {

namespace fs = std::filesystem;

using posix::Descriptor;
using posix::fail;

// An unset, empty or relative value gives an empty path, which cacheFolder() takes as not set:
// "cache" is dropped, "/var/cache" is kept.
fs::path absoluteEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

fs::path cacheFolder() {
  if (auto cache = absoluteEnvironment("XDG_CACHE_HOME"); !cache.empty()) return cache;
  if (auto home = absoluteEnvironment("HOME"); !home.empty()) return home / ".cache";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. The
  // strings of entry live in buffer, so the path must be built before buffer goes.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".cache";
  }
  throw PlatformStorageError("find cache folder", "ENOENT");
}

// Makes one folder for the user alone; an existing one is fine.
void makeFolder(const fs::path& folder) {
  // EEXIST also comes back for a file or link of that name; for the last folder, ensure() finds
  // that out when it opens it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("make update folder", errno);
}

// The entries of an open folder, "." and ".." left out.
std::vector<std::string> entriesOf(int folder) {
  // closedir() closes the descriptor it works on, so the listing takes a duplicate and the
  // caller's stays open. The duplicate shares the read offset, hence the rewind.
  const int listing = ::dup(folder);
  if (listing < 0) fail("list update folder", errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    fail("list update folder", error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  // readdir() returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) fail("list update folder", error);
  return names;
}

// Deletes one entry of the open folder: a real folder with its contents, anything else
// (a link included) as itself.
void removeEntry(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that has vanished since the listing counts as removed.
    if (errno == ENOENT) return;
    fail("inspect update folder entry", errno);
  }
  if (S_ISDIR(info.st_mode)) {
    // O_NOFOLLOW: an entry swapped for a link meanwhile is not entered.
    const Descriptor folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) fail("open update folder entry", errno);
    // Contents go first, as AT_REMOVEDIR takes only an empty folder. The names are read in full
    // before the first deletion, and each level of nesting holds one descriptor open.
    for (const std::string& inner : entriesOf(folder.get())) removeEntry(folder.get(), inner);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail("remove update folder entry", errno);
    }
    return;
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
    fail("remove update folder entry", errno);
  }
}

}  // namespace

fs::path ensure() {
  const fs::path cache = cacheFolder();
  const fs::path product = cache / "QOX";
  const fs::path folder = product / "qox-update";
  // Missing parents of the cache folder are made as the XDG rules ask: for the user alone.
  fs::path partial;
  // For /home/a/.cache the root is skipped, then /home, /home/a and /home/a/.cache are made in
  // turn; levels that exist pass through EEXIST.
  for (const auto& part : cache) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    makeFolder(partial);
  }
  makeFolder(product);
  makeFolder(folder);

  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      throw PlatformStorageError("check update folder", "not a real folder");
    }
    fail("open update folder", errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("check update folder", errno);
  // Checked on the descriptor, not the path, so the folder examined is the one that was opened.
  if (info.st_uid != ::geteuid()) {
    throw PlatformStorageError("check update folder", "owned by another user");
  }
  // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 as well. A
  // folder that existed before may have any mode.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    fail("protect update folder", errno);
  }
  return folder;
}

void removeAllBut(const fs::path& folder, const std::string& keep) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    fail("inspect update folder", errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw PlatformStorageError("inspect update folder", "not a real folder");
  }
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) fail("open update folder", errno);
  for (const std::string& name : entriesOf(fd.get())) {
    if (name != keep) removeEntry(fd.get(), name);
  }
}

}  // namespace qox::core::update_folder
