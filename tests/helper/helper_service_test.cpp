/*
 * Drives the service handler inside the test process, with scripted control requests in place of a
 * service manager, and checks the status reports, exit code, log text and socket that result. The
 * fixture points two environment variables at a temporary folder and collects the log. Its execute
 * feeds the requests one by one to Execute and gathers the reports, while the failed start calls
 * Execute directly. A last plain test checks how the app's path follows from the helper's.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/caller_path.h"
#include "helper/helper_log.h"
#include "helper/helper_paths.h"
#include "helper/helper_service.h"
#include "helper/helper_start.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

// The service handler in this process: its data root and socket in a temporary folder, this
// test program standing in for the helper's own executable.
class HelperServiceTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Execute changes this process-wide path, as the first test shows, so the old value is kept
    // for TearDown to put back.
    _savedApp = installedAppPath;
    fs::create_directory(temp.path() / "run");
    fs::permissions(temp.path() / "run", fs::perms::owner_all);
    _stateDirectory.emplace("STATE_DIRECTORY", temp.path() / "state");
    _runtimeDirectory.emplace("RUNTIME_DIRECTORY", temp.path() / "run");
    setLogSink([this](std::string_view line) { log += line; });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is cleared before the fixture is destroyed; a later
    // log line would otherwise append to a dead string.
    setLogSink({});
    installedAppPath = _savedApp;
    // The process's own values come back, also where a test set another.
    _runtimeDirectory.reset();
    _stateDirectory.reset();
  }

  // Runs the handler on the requests; gives the status reports.
  std::vector<ServiceStatus> execute(std::deque<std::optional<ServiceControl>> requests,
                                     ServiceExit& exit) {
    std::vector<ServiceStatus> reports;
    exit = helperService().Execute(
        [&]() -> std::optional<ServiceControl> {
          // While it runs, the helper serves its socket.
          EXPECT_TRUE(fs::exists(pipeName()));
          if (requests.empty()) return std::nullopt;
          auto next = requests.front();
          requests.pop_front();
          return next;
        },
        [&](const ServiceStatus& status) { reports.push_back(status); });
    return reports;
  }

  std::string log;

 private:
  std::string _savedApp;
  std::optional<qox::testing::ScopedEnv> _stateDirectory;
  std::optional<qox::testing::ScopedEnv> _runtimeDirectory;
};

const ServiceStatus startPending{ServiceState::startPending, false};
const ServiceStatus running{ServiceState::running, true};
const ServiceStatus stopPending{ServiceState::stopPending, false};

TEST_F(HelperServiceTest, ReportsItsStatesAndStopsOnStopOrShutdown) {
  std::string exe;
  ASSERT_EQ(ownExecutable(exe), std::nullopt);
  for (const ServiceControl stop : {ServiceControl::stop, ServiceControl::shutdown}) {
    // Starts with values that a good stop must overwrite, so a leftover cannot pass for success.
    ServiceExit exit{true, 9};
    const auto reports =
        execute({ServiceControl::interrogate, ServiceControl::pause, ServiceControl::resume,
                 ServiceControl::other, ServiceControl::interrogate, stop, ServiceControl::stop},
                exit);
    // The start gives startPending and running, the two interrogates give one more running each,
    // and pause, resume and other give nothing. The first stop or shutdown gives the single
    // stopPending; the stop queued after it adds no report.
    EXPECT_EQ(reports,
              (std::vector<ServiceStatus>{startPending, running, running, running, stopPending}));
    EXPECT_FALSE(exit.serviceSpecific);
    EXPECT_EQ(exit.code, 0u);
    EXPECT_FALSE(fs::exists(pipeName())) << "the listener is closed";
    EXPECT_EQ(installedAppPath, installedAppFor(exe));
  }
  EXPECT_NE(log.find(" qox-helper listening on " + pipeName() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(temp.path() / "state" / "updates" / "tmp"));
}

TEST_F(HelperServiceTest, TheEndOfTheRequestsEndsTheServiceToo) {
  ServiceExit exit;
  EXPECT_EQ(execute({}, exit), (std::vector<ServiceStatus>{startPending, running}));
  EXPECT_EQ(exit.code, 0u);
  EXPECT_FALSE(fs::exists(pipeName()));
}

TEST_F(HelperServiceTest, AFailedStartEndsWithTheServicesOwnExitCode) {
  // A regular file in place of the runtime folder makes the start fail when it is opened as a
  // folder, so running is not reported and exit code 1 is marked as the service's own.
  temp.write("not-a-folder", "");
  ::setenv("RUNTIME_DIRECTORY", (temp.path() / "not-a-folder").c_str(), 1);
  ServiceExit exit;
  std::vector<ServiceStatus> reports;
  exit = helperService().Execute([]() -> std::optional<ServiceControl> { return std::nullopt; },
                                 [&](const ServiceStatus& status) { reports.push_back(status); });
  EXPECT_EQ(reports, std::vector<ServiceStatus>{startPending});
  EXPECT_TRUE(exit.serviceSpecific);
  EXPECT_EQ(exit.code, 1u);
  EXPECT_NE(log.find(" start: pipe security: open " + (temp.path() / "not-a-folder").string() +
                     ": not a directory\n"),
            std::string::npos)
      << log;
}

TEST(InstalledAppTest, TheAppLivesInTheParentOfTheHelpersFolder) {
  EXPECT_EQ(installedAppFor("/opt/qox/helper/qox-helper"), "/opt/qox/QOX");
  // Doubled slashes and dot parts are dropped before the last two parts are replaced. The root is
  // its own parent, so /qox-helper gives /QOX.
  EXPECT_EQ(installedAppFor("/opt/qox//helper/./qox-helper"), "/opt/qox/QOX");
  EXPECT_EQ(installedAppFor("/qox-helper"), "/QOX");
}

}  // namespace
}  // namespace qox::helper
