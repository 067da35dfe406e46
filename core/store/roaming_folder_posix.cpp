/*
 * Finds the per-user folder from the environment first and the user database second, without
 * creating or checking anything on disk.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/platform_storage_error.h"
#include "core/store/roaming_folder.h"

namespace qox::core {
namespace {

std::filesystem::path absoluteEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give an empty path; an empty string fails the test
  // because its first character is the terminator.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path homeFolder() {
  if (auto home = absoluteEnvironment("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  throw PlatformStorageError("find home folder", "ENOENT");
}

}  // namespace

std::filesystem::path userRoamingFolder() {
  if (auto config = absoluteEnvironment("XDG_CONFIG_HOME"); !config.empty()) {
    return config / "QOX";
  }
  return homeFolder() / ".config" / "QOX";
}

}  // namespace qox::core
