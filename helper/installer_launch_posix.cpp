#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "helper/helper_text.h"
#include "helper/installer_launch.h"

extern char** environ;

namespace qox::helper {

namespace {

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's file actions and attributes, freed with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The child's standard streams on /dev/null, its working folder, every other descriptor
  // closed (all of the helper's are close-on-exec already; this also covers any that a library
  // opened without the flag), a session of its own, no blocked or handled signals.
  int prepare(const std::string& folder) {
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) {
      error = posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return error;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

bool inJob() { return false; }

// The Linux form of the detached start: the installer gets a session of its own (no
// controlling terminal, no signal of the helper's process group reaches it), no parent-death
// signal, and nothing of the helper's but the environment given. It is not waited for: a
// detached thread only reaps it when it ends, so that it leaves no zombie behind.
UpdateError launchDetached(const InstallerLaunch& launch) {
  if (holdsNul(launch.program) || holdsNul(launch.folder)) return errnoText(EINVAL);
  std::vector<std::string> argv{launch.program};
  for (const auto& argument : launch.arguments) {
    if (holdsNul(argument)) return errnoText(EINVAL);
    argv.push_back(argument);
  }
  std::vector<std::string> environment;
  for (const auto& entry : launch.environment) {
    if (holdsNul(entry)) return "update: environment: " + errnoText(EINVAL);
    environment.push_back(entry);
  }
  SpawnSetup setup;
  if (const int error = setup.prepare(launch.folder); error != 0) {
    return "update: start installer: " + errnoText(error);
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(environment);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, launch.program.c_str(), &setup.actions, &setup.attributes,
                                  args.data(), envp.data());
  if (error != 0) return "update: start installer: " + errnoText(error);
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace qox::helper
