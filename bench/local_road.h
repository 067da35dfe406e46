#pragma once

// The local service stack, the real helper beside it and one user's folders, for benchmarks
// that run QOX (or road_app, the road test's driver) on loopback as the road test does. The
// helper admits only <root>/QOX as the app: useProgram() lays out the program to run there.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/process_probe.h"
#include "tests/helper/helper_harness.h"

namespace qox::bench {

class LocalRoad {
 public:
  struct Programs {
    std::string stack;
    std::string stackDir;
    std::string helper;
    std::string singBox;
    std::string roadApp;
    std::string installer;  // empty: the stack offers no installer
  };

  explicit LocalRoad(Programs programs) : _programs(std::move(programs)) {}
  LocalRoad(const LocalRoad&) = delete;
  LocalRoad& operator=(const LocalRoad&) = delete;
  ~LocalRoad() { stop(); }

  // Starts the stack and the helper, with new user folders inside the user's home (the helper
  // takes files only from there). False, with failure() saying why, when either does not come up.
  bool start(const std::string& email, const std::string& accessKey = {}) {
    namespace fs = std::filesystem;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      return fail("no home folder");
    }
    std::string pattern = (fs::path(found->pw_dir) / ".cache" / "qox-bench-XXXXXX").string();
    std::error_code ignored;
    fs::create_directories(fs::path(pattern).parent_path(), ignored);
    if (::mkdtemp(pattern.data()) == nullptr) return fail("no user folder");
    _user = fs::canonical(pattern, ignored);
    _log = _user / "stack.log";
    QStringList arguments{"serve", QString::fromStdString(_programs.stackDir)};
    if (!_programs.installer.empty()) {
      arguments << "--installer" << QString::fromStdString(_programs.installer);
    }
    if (!accessKey.empty()) {
      arguments << "--account" << QString::fromStdString(email + "=" + accessKey);
    }
    _stack.setStandardOutputFile(QString::fromStdString(_log.string()));
    _stack.setStandardErrorFile(QString::fromStdString((_user / "stack.err").string()));
    _stack.start(QString::fromStdString(_programs.stack), arguments);
    if (!waitFor([&] { return stackSaid("qox-stack: ready"); }, 20)) {
      return fail("the stack did not start");
    }
    // What an earlier run left in the helper's folders: an update's copy and its record.
    const fs::path helperFolder = fs::path(_programs.stackDir) / "helper";
    fs::remove_all(helperFolder / "state" / "updates", ignored);
    _helper = std::make_unique<testing::HelperHarness>(
        helperFolder,
        testing::HelperPrograms{_programs.helper, _programs.singBox, _programs.roadApp});
    if (!_helper->start()) {
      return fail("the helper did not start (is scripts/run's still running?)");
    }
    return true;
  }

  void stop() {
    if (_helper) endRelaunch();
    if (_helper) {
      _helper->stop();
      _helper.reset();
    }
    if (_stack.state() != QProcess::NotRunning) {
      _stack.terminate();
      _stack.waitForFinished(10000);
    }
    std::error_code ignored;
    if (!_user.empty()) std::filesystem::remove_all(_user, ignored);
    _user.clear();
  }

  // Lays the program out as <root>/QOX, and the folder of its library as <root>/data when
  // given (the real runner loads the app from there).
  bool useProgram(const std::string& program, const std::string& dataFolder = {}) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root = _helper->root();
    fs::copy_file(program, root / "QOX", fs::copy_options::overwrite_existing, error);
    if (error) return fail("cannot lay out " + program + ": " + error.message());
    fs::remove_all(root / "data", error);
    if (!dataFolder.empty()) fs::create_directory_symlink(dataFolder, root / "data", error);
    if (error) return fail("cannot lay out " + dataFolder + ": " + error.message());
    return true;
  }

  // The environment QOX runs with: the user's folders, a new private runtime folder, the
  // offscreen platform unless the caller's environment names another.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((_user / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((_user / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((_user / "cache").string()));
    const std::filesystem::path run = _user / ("run-" + std::to_string(++_runs));
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
    return env;
  }

  // The program laid out as <root>/QOX with the arguments the road driver takes for a part.
  QStringList roadArguments(const char* part, const std::string& email) const {
    return {part, QString::fromStdString(_log.string()),
            QString::fromStdString((_user / "screens").string()), QString::fromStdString(email),
            QString::fromStdString(_helper->state().string())};
  }
  QString app() const { return QString::fromStdString((_helper->root() / "QOX").string()); }

  // Asks the stack to offer a newer release; true once it says so.
  bool offerRelease(long long build) {
    _stack.write(QByteArray("release ") + QByteArray::number(build) + "\n");
    _stack.waitForBytesWritten(5000);
    return waitFor([&] { return stackSaid("qox-stack: release offered"); }, 10);
  }

  bool stackSaid(const char* prefix) const {
    QFile file(QString::fromStdString(_log.string()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith(prefix)) return true;
    }
    return false;
  }

  // An installed update hands the app's restart to a detached shell that waits for the new
  // build; the installer stand-in installs nothing. Ends the ones waiting to start this app.
  void endRelaunch() const {
    namespace fs = std::filesystem;
    const std::string app = (_helper->root() / "QOX").string();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      QFile file(QString::fromStdString((entry.path() / "cmdline").string()));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QList<QByteArray> argv = file.readAll().split('\0');
      if (argv.size() >= 5 && argv[3] == "qox-relaunch" && argv[4].toStdString() == app) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGTERM);
      }
    }
  }

  const std::filesystem::path& user() const { return _user; }
  const std::string& failure() const { return _failure; }

  template <typename F>
  static bool waitFor(F done, double seconds) {
    const long long end = monotonicNanoseconds() + static_cast<long long>(seconds * 1e9);
    while (monotonicNanoseconds() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

 private:
  bool fail(std::string why) {
    _failure = std::move(why);
    return false;
  }

  Programs _programs;
  std::filesystem::path _user;
  std::filesystem::path _log;
  QProcess _stack;
  std::unique_ptr<testing::HelperHarness> _helper;
  std::string _failure;
  mutable int _runs = 0;
};

}  // namespace qox::bench
