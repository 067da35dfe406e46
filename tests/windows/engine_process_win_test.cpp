// The engine runner on Windows over the real calls: the stand-in engine starts suspended inside
// the kill-on-close job, writes to the engine log, is killed and waited for, and dies with the
// process that owns the runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <fstream>
#include <sstream>

#include "helper/engine_process.h"
#include "helper/process_runner.h"
#include "helper/protected_file.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

using win::contentOf;

class EngineWin : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "helper");
    fs::create_directories(temp.path() / "configs");
    engine = temp.path() / "helper" / "sing-box.exe";
    fs::copy_file(win::programFolder() / "qox_win_standin.exe", engine);
  }
  fs::path engine;
  fs::path logPath() const { return temp.path() / "logs" / "sing-box.log"; }
};

// Waits on a handle opened from the pid, with SYNCHRONIZE as the only right it needs. False means
// that the process was still running when the time was up. While the handle is open, Windows
// cannot give the pid to another process.
bool processEnds(DWORD pid, std::chrono::milliseconds within) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

TEST_F(EngineWin, TheEngineRunsInTheJobFromItsFirstInstructionAndWritesTheLog) {
  const fs::path config = temp.write("configs/config.json", "{}");
  ProtectedFile log;
  fs::create_directories(logPath().parent_path());
  // The log has to be open before the command is built, since the command carries its descriptor
  // to the engine.
  ASSERT_EQ(ProtectedFile::openLog(logPath().string(), {win::currentUserSid()}, log), std::nullopt);
  EngineProcess process;
  const EngineCommand command{engine.string(),
                              {"run", "-c", config.string()},
                              (temp.path() / "configs").string(),
                              log.descriptor()};
  ASSERT_EQ(EngineProcess::start(command, process), std::nullopt);
  ASSERT_TRUE(process.isOpen());
  // The whole log is compared, so the engine must write exactly this one line; in-job=1 is its own
  // report that it runs inside a job.
  const std::string expected = "engine pid=" + std::to_string(process.pid()) +
                               " in-job=1 config=" + config.string() +
                               " cwd=" + (temp.path() / "configs").string() + "\n";
  // Polled because start returns without waiting for the engine to write its line.
  EXPECT_TRUE(win::eventually([&] { return contentOf(logPath()) == expected; }))
      << contentOf(logPath());

  process.kill();
  // The 1 is the exit code a killed engine ends with, so a kill reads like an ordinary failure
  // with that code.
  EXPECT_EQ(process.wait(), std::optional<std::string>("exit status 1"));
}

TEST_F(EngineWin, AnExitCodeBecomesTheExitText) {
  struct Case {
    std::string code;
    std::optional<std::string> result;
  };
  // Zero is success and gives no text at all, not "exit status 0". 3 and 65535 are expected in
  // decimal, while 0xc0000005, the Windows code for an access violation, is expected in
  // hexadecimal.
  const std::vector<Case> cases = {
      {"0", std::nullopt},
      {"3", "exit status 3"},
      {"65535", "exit status 65535"},
      {"0xc0000005", "exit status 0xc0000005"},
  };
  fs::create_directories(logPath().parent_path());
  for (const Case& c : cases) {
    const fs::path config =
        temp.write("configs/exit.json",
                   "{\"outbounds\":[{\"type\":\"direct\",\"tag\":\"exit:" + c.code + "\"}]}");
    // A log of its own for each engine: Wine closes an ended child's inherited handles late.
    ProtectedFile log;
    ASSERT_EQ(
        ProtectedFile::openLog(logPath().string() + "." + c.code, {win::currentUserSid()}, log),
        std::nullopt);
    EngineProcess process;
    ASSERT_EQ(EngineProcess::start({engine.string(),
                                    {"run", "-c", config.string()},
                                    temp.path().string(),
                                    log.descriptor()},
                                   process),
              std::nullopt);
    EXPECT_EQ(process.wait(), c.result) << c.code;
  }
}

TEST_F(EngineWin, AProgramThatCannotStartLeavesNothing) {
  ProtectedFile log;
  fs::create_directories(logPath().parent_path());
  ASSERT_EQ(ProtectedFile::openLog(logPath().string(), {win::currentUserSid()}, log), std::nullopt);
  EngineProcess process;
  const DirError error = EngineProcess::start(
      {(temp.path() / "absent.exe").string(), {"run"}, temp.path().string(), log.descriptor()},
      process);
  ASSERT_TRUE(error.has_value());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's own wording after it open.
  EXPECT_EQ(error->rfind("start sing-box: ", 0), 0u) << *error;
  EXPECT_FALSE(process.isOpen());
  // Here the program does exist, so the descriptor of -1 is the only reason left to refuse. It
  // also shows that a process object can be passed to start again after a failed start.
  EXPECT_EQ(EngineProcess::start({engine.string(), {}, temp.path().string(), -1}, process),
            std::optional<std::string>("start sing-box: the engine log is not open"));
}

TEST_F(EngineWin, TheRunnerStartsStopsAndReportsAnEngineThatEndedByItself) {
  // The removals' pause as the helper has it: Wine reports an engine ended a moment before it
  // has closed the engine's handles, and a removal then meets a sharing violation.
  ProcessRunner runner(engine.string(), (temp.path() / "configs").string(), logPath().string(),
                       RunnerTimes{});
  const auto readFile = [](const std::string& content) {
    return [content](std::string_view, std::string& bytes) {
      bytes = content;
      return DirError{};
    };
  };
  ASSERT_EQ(runner.Start("C:\\unused", "proxy", readFile("{}")), std::nullopt);
  // Kept as a snapshot because the pid is needed after Stop, to check that this very process has
  // ended.
  const RunnerStatus running = runner.Running();
  EXPECT_TRUE(running.running);
  EXPECT_TRUE(fs::exists(runner.copyPath()));
  EXPECT_EQ(runner.Start("C:\\unused", "proxy", readFile("{}")),
            std::optional<std::string>("already running"));
  ASSERT_EQ(runner.Stop(), std::nullopt);
  EXPECT_TRUE(processEnds(static_cast<DWORD>(running.pid), std::chrono::seconds(5)));
  // An engine ended by Stop leaves no error, unlike the one below that exits with 7 by itself.
  EXPECT_EQ(runner.Running().lastError, "");
  // The copy of the configuration may outlast Stop for a moment, so its removal is polled.
  EXPECT_TRUE(win::eventually([&] { return !fs::exists(runner.copyPath()); }));

  ASSERT_EQ(runner.Start("C:\\unused", "proxy",
                         readFile(R"({"outbounds":[{"type":"direct","tag":"exit:7"}]})")),
            std::nullopt);
  // Nobody calls Stop here: the runner has to notice by itself that the engine has ended, and keep
  // its exit text.
  EXPECT_TRUE(win::eventually([&] { return !runner.Running().running; }));
  EXPECT_EQ(runner.Running().lastError, "exit status 7");
  // Forget clears the remembered error and deletes the log file, as the next two checks show.
  ASSERT_EQ(runner.Forget(), std::nullopt);
  EXPECT_EQ(runner.Running().lastError, "");
  EXPECT_FALSE(fs::exists(logPath()));
}

TEST_F(EngineWin, TheEngineDiesWithTheProcessThatOwnsTheRunner) {
  const fs::path config = temp.write("client.json", "{}");
  const fs::path pidFile = temp.path() / "engine.pid";
  win::ChildProcess parent;
  // The engine is started by a separate program, so that its owner can be killed without ending
  // the test itself. The pid file is how the test learns which process to watch.
  ASSERT_TRUE(parent.start(win::programFolder() / "qox_win_runner_parent.exe",
                           {engine.wstring(), config.wstring(),
                            (temp.path() / "engine.log").wstring(), pidFile.wstring()}));
  ASSERT_TRUE(win::eventually([&] { return fs::exists(pidFile); })) << "the engine never started";
  const DWORD pid = static_cast<DWORD>(std::stoul(contentOf(pidFile)));
  ASSERT_NE(pid, 0u);
  // The wait has to run out here. Without this check, an engine that had died early would also
  // pass the last one, and the test would prove nothing about the owner's end.
  EXPECT_FALSE(processEnds(pid, std::chrono::milliseconds(200))) << "the engine runs";
  // The owner ends without stopping anything: the system closes its job, which kills the engine.
  parent.kill();
  EXPECT_TRUE(processEnds(pid, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qox::helper
