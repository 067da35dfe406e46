// A stand-in for the release installer in tests and the local service stack.
//
//   QOX-update.exe /VERYSILENT ... /LOG=PATH
//
// When it carries a build of QOX (installer_package.h), it waits (at most 30 s) for the
// installation's programs that still run to end, lays the files over the installation they
// were packed for and writes a line per file to its log (PATH). Then it
// records what it was started with into "<its own path>.record" (written aside and renamed, so
// a test sees either nothing or the whole record) and exits, with code 0 unless the
// installation failed. The record is one JSON object:
//   "argv":          the arguments, its own name first
//   "env":           the environment entries in the order received
//   "cwd":           the working folder
//   "fds":           the open descriptors
//   "streams":       what descriptors 0, 1 and 2 lead to
//   "sessionLeader": whether it leads a session of its own
//   "installed":     the names it laid into the installation (empty when it carries none)
//   "failure":       why the installation failed (only then)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/standins/installer/installer_package.h"

extern char** environ;

namespace {

std::string linkTarget(const std::string& link) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::ordered_json record;
  record["argv"] = std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  record["env"] = env;
  char cwd[PATH_MAX];
  record["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  record["fds"] = openDescriptors();
  std::vector<std::string> streams;
  for (int fd = 0; fd < 3; ++fd)
    streams.push_back(linkTarget("/proc/self/fd/" + std::to_string(fd)));
  record["streams"] = streams;
  record["sessionLeader"] = ::getsid(0) == ::getpid();

  const std::string self = linkTarget("/proc/self/exe");
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("/LOG=", 0) == 0) logPath = argument.substr(5);
  }
  std::ofstream log;
  if (!logPath.empty()) log.open(logPath, std::ios::app);
  bool installed = true;
  try {
    // The app ends right after handing the update over; what still runs after this is
    // replaced under it.
    const auto table = qox::testing::readPackageTable(self);
    if (!qox::testing::awaitProgramsEnded(table, std::chrono::seconds(30), log)) {
      log << "a program of the installation still runs; replacing it anyway\n";
    }
    const auto names = qox::testing::installPackage(self);
    record["installed"] = names;
    const auto into = table.into.string();
    for (const std::string& name : names) log << "installed " << into << "/" << name << "\n";
    if (names.empty()) log << "this installer carries no files\n";
  } catch (const std::exception& e) {
    installed = false;
    record["installed"] = nlohmann::ordered_json::array();
    record["failure"] = e.what();
    log << "installation failed: " << e.what() << "\n";
  }
  log.close();

  const std::string path = self + ".record";
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << record.dump();
    if (!out) return 1;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) return 1;
  return installed ? 0 : 1;
}
