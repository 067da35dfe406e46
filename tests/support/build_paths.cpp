/*
 * Finds the running program, walks up through its parent folders to the first CMakeCache.txt and
 * reads the source folder out of it. Both roots are looked up once, at the first request, and
 * reused from then on. The joined paths are kept in a shared table, so the pointers handed out
 * stay valid. A failed lookup aborts the program with a message on stderr.
 */
#include "tests/support/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qox::testing {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannotPlace(const std::string& why) {
  std::fprintf(stderr, "build paths: %s\n", why.c_str());
  std::abort();
}

struct Roots {
  std::string build;
  std::string source;
};

fs::path runningProgram() {
#if defined(_WIN32)
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result as long as the buffer means the path was cut short, so it is refused like a failure.
  if (n == 0 || n >= path.size()) cannotPlace("the running program's path is unknown");
  path.resize(n);
  return fs::path(path);
#else
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) cannotPlace("the running program's path is unknown: " + error.message());
  return program;
#endif
}

// The checkout as the cache names it. A Windows build made on Linux and run under Wine names a
// Linux folder, which Wine shows as drive Z: (the host's root).
std::string checkoutPath(std::string path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return path;
}

Roots findRoots() {
  const fs::path program = runningProgram();
  for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    std::ifstream cache(folder / "CMakeCache.txt");
    if (cache) {
      Roots roots{folder.string(), {}};
      constexpr std::string_view kHome = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);) {
        // The text after the prefix is the checkout: CMAKE_HOME_DIRECTORY:INTERNAL=/src/qox gives
        // /src/qox.
        if (line.rfind(kHome, 0) == 0) roots.source = checkoutPath(line.substr(kHome.size()));
      }
      if (roots.source.empty())
        cannotPlace((folder / "CMakeCache.txt").string() + " names no checkout");
      return roots;
    }
    // The parent of a root is that root itself, so without this check the walk would never end.
    if (folder == folder.root_path()) break;
  }
  cannotPlace(program.string() + " lies in no build folder");
}

const char* joined(const std::string& root, const char* inside) {
  static std::mutex guard;
  static std::map<std::string, std::string> paths;
  std::string path = root;
  if (*inside != '\0' && *inside != '/') path += '/';
  path += inside;
  const std::lock_guard lock(guard);
  // Map entries do not move when others are added and nothing erases them, so the pointer stays
  // good; the same path gives the same pointer again.
  return paths.try_emplace(path, path).first->second.c_str();
}

const Roots& roots() {
  static const Roots found = findRoots();
  return found;
}

}  // namespace

const char* inBuild(const char* inside) { return joined(roots().build, inside); }

const char* inSource(const char* inside) { return joined(roots().source, inside); }

}  // namespace qox::testing
