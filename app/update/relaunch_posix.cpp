/*
 * Starts the relaunch command through posix_spawn as a process with its own session, standard
 * streams on /dev/null and fresh signal settings. relaunchCommandFor picks the working folder and
 * leaves the rest to posixRelaunchCommand; _startHidden turns a command into file actions,
 * attributes, argv and envp, spawns it and leaves a detached thread to reap it. A setup step that
 * fails throws std::system_error before anything is spawned.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/update/relaunch_command.h"

extern char** environ;

namespace qox::app {
namespace {

// Frees a resource of posix_spawn on every way out.
template <typename T, int (*destroy)(T*)>
struct Scoped {
  T value;
  ~Scoped() { destroy(&value); }
};

// The posix_spawn functions return their error number instead of setting errno, so the returned
// value itself is tested and thrown.
void check(int error, const std::string& step) {
  if (error != 0) throw std::system_error(error, std::generic_category(), step);
}

}  // namespace

RelaunchCommand relaunchCommandFor(const std::string& executable) {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  // The lookup fails, for example, when TMPDIR names a folder that does not exist; the root then
  // gives the child's chdir an existing target.
  if (error) temporary = "/";
  return posixRelaunchCommand(executable, temporary.string());
}

void _startHidden(const RelaunchCommand& command) {
  Scoped<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> actions{};
  check(posix_spawn_file_actions_init(&actions.value), "start " + command.program);
  check(posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0),
        "start " + command.program);
  check(posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0),
        "start " + command.program);
  // File actions run in the child in the order they were added: descriptor 1 must already be
  // /dev/null when 2 is copied from it. Closing from 3 up keeps the app's other open files and
  // sockets out of the child.
  check(posix_spawn_file_actions_adddup2(&actions.value, 1, 2), "start " + command.program);
  check(posix_spawn_file_actions_addclosefrom_np(&actions.value, 3), "start " + command.program);
  if (!command.workingFolder.empty()) {
    check(posix_spawn_file_actions_addchdir_np(&actions.value, command.workingFolder.c_str()),
          "start " + command.program);
  }

  Scoped<posix_spawnattr_t, posix_spawnattr_destroy> attributes{};
  check(posix_spawnattr_init(&attributes.value), "start " + command.program);
  // A session of its own, every signal at its default and none blocked, whatever the app set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  check(posix_spawnattr_setsigmask(&attributes.value, &none), "start " + command.program);
  check(posix_spawnattr_setsigdefault(&attributes.value, &all), "start " + command.program);
  check(posix_spawnattr_setflags(
            &attributes.value, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "start " + command.program);

  std::vector<std::string> argumentTexts{command.program};
  argumentTexts.insert(argumentTexts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  // argv and envp hold bare pointers into the text vectors, so each text vector must be complete
  // before its pointers are taken; a later push_back could move the strings.
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentTexts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An inherited entry whose name the command also sets is left out, so the child gets one value
    // for it: if the command sets FOO, an inherited FOO=1 is not copied. An entry without an
    // equals sign counts as all name.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added, value] : command.environment) replaced = replaced || added == name;
    if (!replaced) environmentTexts.push_back(text);
  }
  for (const auto& [name, value] : command.environment)
    environmentTexts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  check(posix_spawn(&pid, command.program.c_str(), &actions.value, &attributes.value, argv.data(),
                    envp.data()),
        "start " + command.program);
  // Nothing waits for it; this only reaps it when it ends before the app does.
  std::thread([pid] {
    // The pid is captured by value because _startHidden returns while this thread still waits. A
    // wait interrupted by a signal is repeated; any other outcome ends the thread.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace qox::app
