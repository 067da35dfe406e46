/*
 * Linux answers for the helper's own path, its socket and the engine's file name.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "helper/helper_paths.h"
#include "helper/helper_text.h"

namespace qox::helper {

PipeError ownExecutable(std::string& path) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return "own executable: " + errnoText(errno);
  // readlink cuts silently and adds no NUL, so a full buffer counts as too long.
  if (static_cast<std::size_t>(n) >= buffer.size()) return "own executable: path too long";
  path.assign(buffer.data(), static_cast<std::size_t>(n));
  return std::nullopt;
}

std::string pipeName() {
  const char* runtime = std::getenv("RUNTIME_DIRECTORY");
  // A variable set but empty counts as unset, giving /run/qox/helper.sock.
  const std::string folder = runtime != nullptr && *runtime != '\0' ? runtime : "/run/qox";
  return folder + "/helper.sock";
}

std::string engineProgramName() { return "sing-box"; }

}  // namespace qox::helper
