#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper/config_check.h"
#include "helper/helper_log.h"
#include "helper/process_runner.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qox::testing::eventually;
using qox::testing::kEngineConfig;
using qox::testing::processGone;

const std::string singBoxStandin = ::qox::testing::inBuild(QOX_STANDIN_SING_BOX);

DirError readFile(std::string_view path, std::string& bytes) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return "cannot read " + std::string(path);
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return std::nullopt;
}

// Collects the helper's log lines while a test runs.
class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(_mu);
      _text += line;
    });
  }
  ~LogCapture() { setLogSink({}); }
  std::string text() {
    std::lock_guard lock(_mu);
    return _text;
  }

 private:
  std::mutex _mu;
  std::string _text;
};

class ProcessRunnerTest : public qox::testing::TempDirTest {
 protected:
  std::string configDir() const { return (temp.path() / "data" / "configs").string(); }
  std::string logPath() const { return (temp.path() / "data" / "logs" / "sing-box.log").string(); }
  // The stand-in this process starts reads its script from the file the environment names.
  void SetUp() override {
    _script.emplace("QOX_STANDIN_SCRIPT", temp.path() / "standin-script.json");
  }
  void TearDown() override { _script.reset(); }
  // The client's configuration file, with the stand-in's script for its next start.
  std::string clientConfig(const std::string& script = "{}",
                           const std::string& config = kEngineConfig) const {
    temp.write("standin-script.json", script);
    return temp.write("home/config.json", config).string();
  }
  std::string engineLog() const {
    std::ifstream in(logPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool logHas(const std::string& text) const {
    return eventually([&] { return engineLog().find(text) != std::string::npos; });
  }
  static RunnerTimes shortTimes() { return {3000ms, 1ms}; }

  LogCapture helperLog;

 private:
  std::optional<qox::testing::ScopedEnv> _script;
};

TEST_F(ProcessRunnerTest, StartsWatchesAndStopsTheEngine) {
  temp.write("data/logs/sing-box.log", "earlier\n");
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  const std::string config = clientConfig();
  ASSERT_EQ(checkConfig(kEngineConfig), std::nullopt);

  ASSERT_EQ(runner.Start(config, "direct", readFile), std::nullopt);
  const RunnerStatus status = runner.Running();
  EXPECT_TRUE(status.running);
  EXPECT_GT(status.pid, 0);
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(runner.Start(config, "direct", readFile), "already running");

  ASSERT_TRUE(logHas("standin: started\n"));
  const std::string pid = std::to_string(status.pid);
  const std::string copy = configDir() + "/config.json";
  const std::string log = engineLog();
  EXPECT_EQ(log.rfind("earlier\nstandin: pid " + pid + " ppid " + std::to_string(::getpid()), 0),
            0u)
      << log;
  EXPECT_NE(log.find(" pgid " + pid + "\n"), std::string::npos) << "own process group";
  EXPECT_NE(log.find("standin: cwd " + configDir() + "\n"), std::string::npos);
  EXPECT_NE(log.find("standin: args run -c " + copy + "\n"), std::string::npos);
  EXPECT_NE(log.find("standin: stdin null\n"), std::string::npos);
  EXPECT_NE(log.find("standin: fds 0 1 2\n"), std::string::npos) << "no other descriptors";
  EXPECT_EQ(temp.read("data/configs/config.json"), kEngineConfig);
  EXPECT_NE(helperLog.text().find("started sing-box pid " + pid + ", selected \"direct\"\n"),
            std::string::npos);

  ASSERT_EQ(runner.Stop(), std::nullopt);
  EXPECT_TRUE(processGone(status.pid));
  const RunnerStatus stopped = runner.Running();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.pid, 0);
  EXPECT_EQ(stopped.lastError, "");
  EXPECT_FALSE(fs::exists(copy)) << "the waiter removes the copy";
  EXPECT_EQ(temp.read("home/config.json"), kEngineConfig) << "the client's file is kept";

  EXPECT_EQ(runner.Stop(), std::nullopt) << "nothing to stop";
  ASSERT_EQ(runner.Start(config, "direct", readFile), std::nullopt) << "starts again";
  EXPECT_EQ(runner.Stop(), std::nullopt);
}

TEST_F(ProcessRunnerTest, AStatusIsAnsweredWhileAStartReadsAndChecksItsFile) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  const std::string config = clientConfig();
  std::promise<void> reading;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // Stands for a large file that takes a while to read and check.
  const ClientFileReader slowReader = [&](std::string_view path, std::string& bytes) {
    reading.set_value();
    released.wait();
    return readFile(path, bytes);
  };
  DirError first = "not started";
  DirError second = "not started";
  std::thread starter([&] { first = runner.Start(config, "direct", slowReader); });
  reading.get_future().wait();
  auto status = std::async(std::launch::async, [&] { return runner.Running(); });
  const bool answered = status.wait_for(10s) == std::future_status::ready;
  // A second start waits for the first one's check, then finds its engine.
  std::thread other([&] { second = runner.Start(config, "direct", readFile); });
  release.set_value();
  starter.join();
  other.join();
  EXPECT_TRUE(answered) << "the status waited for the start's check";
  EXPECT_FALSE(status.get().running);
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(second, "already running");
  EXPECT_TRUE(runner.Running().running);
  EXPECT_EQ(runner.Stop(), std::nullopt);
}

TEST_F(ProcessRunnerTest, OnlyTheUserWhoStartedTheEngineOrAnElevatedOneEndsIt) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  const std::string owner = "S-1-22-1-1000";
  struct Case {
    std::string name;
    EngineRequester requester;
    bool ends;
  };
  const Case cases[] = {
      {"another user", {"S-1-22-1-1001", false}, false},
      {"no user", {"", false}, false},
      {"the owner", {owner, false}, true},
      {"an elevated caller", {"S-1-22-1-0", true}, true},
      {"the helper itself", EngineRequester::helperItself(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!runner.Running().running) {
      ASSERT_EQ(runner.Start(clientConfig(), "direct", readFile, owner), std::nullopt);
    }
    EXPECT_EQ(runner.Running().owner, owner);
    for (const bool forget : {false, true}) {
      const DirError result = forget ? runner.Forget(c.requester) : runner.Stop(c.requester);
      if (c.ends) {
        EXPECT_EQ(result, std::nullopt);
        EXPECT_FALSE(runner.Running().running);
        ASSERT_EQ(runner.Start(clientConfig(), "direct", readFile, owner), std::nullopt);
      } else {
        EXPECT_EQ(result, std::string(belongsToAnotherUser));
        EXPECT_TRUE(runner.Running().running);
      }
    }
  }
  EXPECT_EQ(runner.Stop(), std::nullopt);
  EXPECT_EQ(runner.Running().owner, "") << "an idle runner belongs to nobody";
  EXPECT_EQ(runner.Stop({"S-1-22-1-1001", false}), std::nullopt) << "nothing to stop";
}

TEST_F(ProcessRunnerTest, AnEngineThatEndsByItselfLeavesItsExitText) {
  struct Case {
    std::string script;
    std::string lastError;
  };
  const Case cases[] = {
      {R"({"exit":1})", "exit status 1"},
      {R"({"exit":0,"exit_after_ms":50})", ""},
      {R"({"exit":255})", "exit status 255"},
  };
  for (const auto& c : cases) {
    ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
    ASSERT_EQ(runner.Start(clientConfig(c.script), "direct", readFile), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !runner.Running().running; })) << c.script;
    EXPECT_EQ(runner.Running().lastError, c.lastError) << c.script;
    EXPECT_FALSE(fs::exists(configDir() + "/config.json")) << c.script;
  }
}

TEST_F(ProcessRunnerTest, AConfigurationTheEngineRefusesEndsItWithItsReason) {
  // The check lets kinds alone; sing-box reads a duration only from a text.
  const std::string config =
      R"({"outbounds":[{"type":"direct","tag":"direct","connect_timeout":5}]})";
  ASSERT_EQ(checkConfig(config), std::nullopt);
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  ASSERT_EQ(runner.Start(clientConfig("{}", config), "direct", readFile), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !runner.Running().running; }));
  EXPECT_EQ(runner.Running().lastError, "exit status 1");
  EXPECT_TRUE(logHas("FATAL[0000] decode config at " + configDir() +
                     "/config.json: outbounds[0].connect_timeout: json: cannot unmarshal number "
                     "into Go value of type string\n"))
      << engineLog();
  EXPECT_EQ(engineLog().find("standin: started"), std::string::npos);
}

TEST_F(ProcessRunnerTest, AnEngineKilledFromOutsideIsSeenAsEnded) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  ASSERT_EQ(runner.Start(clientConfig(), "direct", readFile), std::nullopt);
  const int pid = runner.Running().pid;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !runner.Running().running; }));
  EXPECT_EQ(runner.Running().lastError, "killed by signal 9");
  EXPECT_FALSE(fs::exists(configDir() + "/config.json"));
  // A new start clears the text.
  ASSERT_EQ(runner.Start(clientConfig(), "direct", readFile), std::nullopt);
  EXPECT_EQ(runner.Running().lastError, "");
  EXPECT_EQ(runner.Stop(), std::nullopt);
}

TEST_F(ProcessRunnerTest, StopKillsEvenAnEngineThatIgnoresTheTerminationSignal) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  ASSERT_EQ(runner.Start(clientConfig(R"({"ignore_sigterm":true})"), "direct", readFile),
            std::nullopt);
  ASSERT_TRUE(logHas("standin: started\n"));
  const int pid = runner.Running().pid;
  ASSERT_EQ(runner.Stop(), std::nullopt);
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(runner.Running().lastError, "") << "a stopped engine reports no error";
  EXPECT_EQ(engineLog().find("stopping on signal"), std::string::npos);
}

TEST_F(ProcessRunnerTest, AStopThatOutwaitsTheKillLeavesTheEngineCurrent) {
  // No time at all after the kill: the waiter has usually not finished yet. On a busy machine
  // the stopping thread can lose the processor right after the kill and find the exit already
  // recorded; that is a clean stop, so the attempt is made again.
  bool outwaited = false;
  for (int attempt = 0; attempt < 10 && !outwaited; ++attempt) {
    ProcessRunner runner(singBoxStandin, configDir(), logPath(), {0ms, 1ms});
    ASSERT_EQ(runner.Start(clientConfig(R"({"ignore_sigterm":true})"), "direct", readFile),
              std::nullopt);
    ASSERT_TRUE(eventually([&] { return runner.Running().running; }));
    const DirError stopped = runner.Stop();
    ASSERT_TRUE(eventually([&] { return !runner.Running().running; }));
    if (!stopped) {
      EXPECT_EQ(runner.Running().lastError, "") << "a clean stop reports no error";
      continue;
    }
    outwaited = true;
    EXPECT_EQ(*stopped, "sing-box did not exit");
    EXPECT_EQ(runner.Running().lastError, "killed by signal 9") << "the waiter's record stays";
  }
  EXPECT_TRUE(outwaited);
}

TEST_F(ProcessRunnerTest, AFailedStartChangesNothing) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  ASSERT_EQ(runner.Start(clientConfig(R"({"exit":1})"), "direct", readFile), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !runner.Running().running; }));
  ASSERT_EQ(runner.Running().lastError, "exit status 1");

  const std::string refused = R"({"services":[]})";
  const std::string refusedPath = temp.write("home/refused.json", refused).string();
  const std::string good = clientConfig();
  const auto denied = [](std::string_view, std::string&) -> DirError { return "not yours"; };

  struct Case {
    std::string name;
    std::string binPath;
    std::string configPath;
    ClientFileReader reader;
    std::string error;
  };
  const Case cases[] = {
      {"reader refusal", singBoxStandin, good, denied, "not yours"},
      {"check refusal", singBoxStandin, refusedPath, readFile, *checkConfig(refused)},
      {"missing program", "/nonexistent/sing-box", good, readFile,
       "start sing-box: exec /nonexistent/sing-box: no such file or directory"},
  };
  for (const auto& c : cases) {
    ProcessRunner failing(c.binPath, configDir(), logPath(), shortTimes());
    EXPECT_EQ(failing.Start(c.configPath, "direct", c.reader), c.error) << c.name;
    EXPECT_FALSE(failing.Running().running) << c.name;
    // The same failures on the runner that has a last error keep it.
    if (c.binPath == singBoxStandin) {
      EXPECT_EQ(runner.Start(c.configPath, "direct", c.reader), c.error) << c.name;
      EXPECT_EQ(runner.Running().lastError, "exit status 1") << c.name;
    }
  }
}

TEST_F(ProcessRunnerTest, FoldersAndLogThatCannotBeUsedFailTheStart) {
  const std::string config = clientConfig();
  temp.write("blocker", "a file where a folder should be");
  const std::string blocker = (temp.path() / "blocker").string();
  ProcessRunner noConfigDir(singBoxStandin, blocker + "/configs", logPath(), shortTimes());
  const DirError configDirError = noConfigDir.Start(config, "direct", readFile);
  ASSERT_TRUE(configDirError);
  EXPECT_EQ(configDirError->rfind("create config dir: ", 0), 0u) << *configDirError;

  ProcessRunner noLogDir(singBoxStandin, configDir(), blocker + "/logs/sing-box.log", shortTimes());
  const DirError logDirError = noLogDir.Start(config, "direct", readFile);
  ASSERT_TRUE(logDirError);
  EXPECT_EQ(logDirError->rfind("create log dir: ", 0), 0u) << *logDirError;

  temp.write("elsewhere.log", "keep");
  fs::create_directories(fs::path(logPath()).parent_path());
  fs::create_symlink(temp.path() / "elsewhere.log", logPath());
  ProcessRunner linkedLog(singBoxStandin, configDir(), logPath(), shortTimes());
  EXPECT_EQ(linkedLog.Start(config, "direct", readFile),
            "open log: open " + logPath() + ": too many levels of symbolic links");
  EXPECT_EQ(temp.read("elsewhere.log"), "keep");
  EXPECT_FALSE(linkedLog.Running().running);
}

TEST_F(ProcessRunnerTest, TheCopyReplacesALinkInsteadOfFollowingIt) {
  temp.write("target.json", "keep");
  fs::create_directories(configDir());
  fs::create_symlink(temp.path() / "target.json", configDir() + "/config.json");
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  // The construction already removed the stale entry; plant it again.
  fs::create_symlink(temp.path() / "target.json", configDir() + "/config.json");
  ASSERT_EQ(runner.copyConfig(clientConfig(), readFile), std::nullopt);
  EXPECT_EQ(temp.read("target.json"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(configDir() + "/config.json")));
  EXPECT_EQ(temp.read("data/configs/config.json"), kEngineConfig);
}

TEST_F(ProcessRunnerTest, ConstructionRemovesAStaleCopy) {
  temp.write("data/configs/config.json", "stale");
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  EXPECT_FALSE(fs::exists(configDir() + "/config.json"));
}

TEST_F(ProcessRunnerTest, AnOversizedEngineLogIsEmptied) {
  struct Case {
    std::uintmax_t size;
    std::uintmax_t after;
  };
  const Case cases[] = {{ProcessRunner::maxLogSize + 1, 4}, {ProcessRunner::maxLogSize, 0}};
  for (const auto& c : cases) {
    temp.write("data/logs/sing-box.log", std::string(c.size, 'x'));
    ProtectedFile log;
    ASSERT_EQ(ProcessRunner::openLog(logPath(), log), std::nullopt);
    ASSERT_EQ(log.write("new\n"), std::nullopt);
    const std::uintmax_t expected = c.after ? c.after : c.size + 4;
    EXPECT_EQ(fs::file_size(logPath()), expected) << c.size;
  }
}

TEST_F(ProcessRunnerTest, ForgetStopsAndClearsEveryTrace) {
  temp.write("data/helper.log", "helper lines\n");
  ProtectedFile helperFile;
  const std::vector<DirOwner> self = {static_cast<DirOwner>(::geteuid())};
  ASSERT_EQ(ProtectedFile::openLog((temp.path() / "data/helper.log").string(), self, helperFile),
            std::nullopt);

  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  runner.setTruncateHelperLog([&] { return helperFile.truncate(); });
  EXPECT_EQ(runner.Forget(), std::nullopt) << "nothing there yet";
  EXPECT_EQ(temp.read("data/helper.log"), "") << "emptied";
  EXPECT_TRUE(fs::exists(temp.path() / "data/helper.log")) << "but kept";

  ASSERT_EQ(runner.Start(clientConfig(), "direct", readFile), std::nullopt);
  const int pid = runner.Running().pid;
  ASSERT_TRUE(logHas("standin: started\n"));
  ASSERT_EQ(runner.Forget(), std::nullopt);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(runner.Running().running);
  EXPECT_FALSE(fs::exists(configDir() + "/config.json"));
  EXPECT_FALSE(fs::exists(logPath()));

  runner.setTruncateHelperLog([] { return DirError("disk gone"); });
  EXPECT_EQ(runner.Forget(), std::nullopt);
  EXPECT_NE(helperLog.text().find("forget: helper log not emptied: disk gone\n"),
            std::string::npos);
}

TEST_F(ProcessRunnerTest, ForgetStopsAtAFileThatCannotBeRemoved) {
  ProcessRunner runner(singBoxStandin, configDir(), logPath(), shortTimes());
  ASSERT_EQ(runner.Start(clientConfig(R"({"exit":1})"), "direct", readFile), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !runner.Running().running; }));
  // A folder with something in it where the engine log should be.
  fs::remove(logPath());
  temp.write("data/logs/sing-box.log/inside", "x");
  bool truncated = false;
  runner.setTruncateHelperLog([&] {
    truncated = true;
    return DirError();
  });
  const DirError error = runner.Forget();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("forget: remove " + logPath() + ": ", 0), 0u) << *error;
  EXPECT_FALSE(truncated) << "later steps skipped";
  EXPECT_EQ(runner.Running().lastError, "exit status 1") << "kept";
}

TEST(RemoveWithRetryTest, MissingCountsAsRemovedAndAStubbornFileCostsEveryTry) {
  qox::testing::TempDir temp;
  EXPECT_EQ(ProcessRunner::removeWithRetry((temp.path() / "none").string(), 3, 1ms), std::nullopt);
  temp.write("full/inside", "x");
  const auto begin = std::chrono::steady_clock::now();
  const DirError error = ProcessRunner::removeWithRetry((temp.path() / "full").string(), 3, 20ms);
  ASSERT_TRUE(error);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 40ms) << "two pauses between three tries";
}

TEST(ExitStatusTextTest, DecimalBelow65536ElseHexadecimal) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {1, "exit status 1"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005u, "exit status 0xc0000005"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(exitStatusText(code), text);
}

TEST_F(ProcessRunnerTest, TheEngineDiesWithItsParent) {
  const std::string config = clientConfig(R"({"ignore_sigterm":true})");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string parentPath = ::qox::testing::inBuild(QOX_RUNNER_PARENT);
  const std::string dir = configDir();
  const std::string log = logPath();
  std::vector<char*> argv = {
      const_cast<char*>(parentPath.c_str()), const_cast<char*>(singBoxStandin.c_str()),
      const_cast<char*>(dir.c_str()),        const_cast<char*>(log.c_str()),
      const_cast<char*>(config.c_str()),     nullptr};
  pid_t parent = 0;
  ASSERT_EQ(::posix_spawn(&parent, parentPath.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const int engine = std::atoi(line.c_str());
  if (engine <= 0) {
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    FAIL() << "the parent said: " << line;
  }
  EXPECT_FALSE(processGone(engine));
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  const bool gone = eventually([&] { return processGone(engine); });
  if (!gone) ::kill(engine, SIGKILL);
  EXPECT_TRUE(gone) << "no engine outlives its parent";
}

}  // namespace
}  // namespace qox::helper
