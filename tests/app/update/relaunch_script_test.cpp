// The Linux relaunch script, run for real through the hidden start: it waits for the program
// to be replaced and for the installer to end, or for its limit, and then starts the program
// (the installer stand-in, which records how it was started) from a path no shell may read as
// code.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/update/relaunch_command.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qox::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class RelaunchScriptTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    folder = temp.path() / "D\u2019Arcy's $(id) apps";
    fs::create_directories(folder);
    program = folder / "QOX";
    fs::copy_file(::qox::testing::inBuild(QOX_STANDIN_INSTALLER), program);
  }
  void TearDown() override {
    if (installer > 0) {
      ::kill(installer, SIGKILL);
      ::waitpid(installer, nullptr, 0);
    }
  }

  void relaunch(core::Duration limit) {
    _startHidden(posixRelaunchCommand(program.string(), temp.path().string(), 50ms, limit));
  }

  // An installer replaces the program: a new file renamed over the old one.
  void replaceProgram() {
    const fs::path fresh = folder / "QOX.new";
    fs::copy_file(::qox::testing::inBuild(QOX_STANDIN_INSTALLER), fresh);
    fs::rename(fresh, program);
  }

  // A process named like the helper's installer copy, running until killed.
  void startInstaller() {
    const fs::path copy = temp.path() / "QOX-update.exe";
    fs::copy_file("/bin/sleep", copy);
    std::string path = copy.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&installer, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }

  fs::path record() const { return fs::path(program.string() + ".record"); }
  bool started() const { return fs::exists(record()); }

  fs::path folder;
  fs::path program;
  pid_t installer = -1;
};

TEST_F(RelaunchScriptTest, AReplacedProgramIsStartedFromItsOwnFolderWithThePathIntact) {
  relaunch(30s);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(started()) << "the program has not changed yet";
  const auto replaced = Clock::now();
  replaceProgram();
  ASSERT_TRUE(qox::testing::eventually([&] { return started(); }, 10s));
  EXPECT_LT(Clock::now() - replaced, 5s) << "well before the limit";

  const Json seen = Json::parse(qox::testing::readFile(record()));
  EXPECT_EQ(seen["argv"], Json::array({program.string()}));
  EXPECT_EQ(seen["cwd"], folder.string());
  EXPECT_EQ(seen["streams"], Json::array({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(seen["sessionLeader"], true) << "detached from the app";
}

TEST_F(RelaunchScriptTest, AProgramThatNeverChangesIsStartedAtTheLimit) {
  const auto began = Clock::now();
  relaunch(1s);
  ASSERT_TRUE(qox::testing::eventually([&] { return started(); }, 10s));
  EXPECT_GE(Clock::now() - began, 900ms);
}

TEST_F(RelaunchScriptTest, ARunningInstallerIsWaitedForAfterTheProgramChanged) {
  startInstaller();
  relaunch(30s);
  std::this_thread::sleep_for(200ms);
  replaceProgram();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(started()) << "the installer still runs";
  ::kill(installer, SIGKILL);
  ::waitpid(installer, nullptr, 0);
  installer = -1;
  EXPECT_TRUE(qox::testing::eventually([&] { return started(); }, 10s));
}

}  // namespace
}  // namespace qox::app
