// The user's road on the local service stack, in one process tree: the stack (qox-stack), the
// real helper with the sing-box stand-in beside it, and the real app laid out as <root>/QOX
// beside the helper, driven by its widgets (road_app). Built only against the local stack: the
// app's hosts, keys and root are the stack's.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qox/build_settings.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kEmail = "Road.User@Example.test";
// The access key the stack gives the address.
constexpr const char* kAccessKey = "RoadTestAccessKey_0123456789";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether something answers on the build's helper socket (a helper of scripts/run).
bool helperSocketServed() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, qox::build::kHelperSocket, sizeof address.sun_path - 1);
  const bool served =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return served;
}

// The lines of the stack's output that start with the prefix.
std::vector<std::string> linesOf(const fs::path& log, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(readText(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// The update hands the app's restart to a detached shell that waits for the new build and then
// starts the app again; the installer stand-in installs nothing, so it would start the road's
// app minutes later. Ends the ones waiting to start this app.
void endRelaunch(const fs::path& app) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = readText(entry.path() / "cmdline");
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', at);
      argv.push_back(cmdline.substr(at, end == std::string::npos ? end : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (argv.size() >= 5 && argv[3] == "qox-relaunch" && argv[4] == app.string()) {
      ::kill(static_cast<pid_t>(std::stol(name)), SIGTERM);
    }
  }
}

// A private folder for the app's user folders inside the user's home, removed at the end.
class UserFolders {
 public:
  UserFolders() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      return;
    }
    std::error_code ignored;
    const fs::path parent = fs::path(found->pw_dir) / ".cache";
    fs::create_directories(parent, ignored);
    std::string pattern = (parent / "qox-road-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) _path = fs::canonical(pattern, ignored);
  }
  ~UserFolders() {
    std::error_code ignored;
    if (!_path.empty()) fs::remove_all(_path, ignored);
  }
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

class RoadTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(helperSocketServed()) << "a helper already serves " << qox::build::kHelperSocket
                                       << ": end it first (scripts/run --stop)";
    stackLog = temp.path() / "stack.log";
    stack.setStandardOutputFile(QString::fromStdString(stackLog.string()));
    stack.setStandardErrorFile(QString::fromStdString((temp.path() / "stack.err").string()));
    stack.start(::qox::testing::inBuild(QOX_STACK_PROGRAM),
                {"serve", ::qox::testing::inBuild(QOX_E2E_STACK_DIR), "--installer",
                 ::qox::testing::inBuild(QOX_STANDIN_INSTALLER), "--account",
                 QStringLiteral("%1=%2").arg(kEmail, kAccessKey)});
    ASSERT_TRUE(stack.waitForStarted(10000));
    ASSERT_TRUE(
        qox::testing::runUntil([&] { return !linesOf(stackLog, "qox-stack: ready").empty(); }, 20s))
        << readText(temp.path() / "stack.err") << readText(stackLog);

    // What an earlier run left in the helper's folders: the update's copy and its record.
    std::error_code ignored;
    fs::remove_all(
        fs::path(::qox::testing::inBuild(QOX_E2E_STACK_DIR)) / "helper" / "state" / "updates",
        ignored);
    helper = std::make_unique<qox::testing::HelperHarness>(
        fs::path(::qox::testing::inBuild(QOX_E2E_STACK_DIR)) / "helper",
        qox::testing::HelperPrograms{::qox::testing::inBuild(QOX_HELPER_PROGRAM),
                                     ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
                                     ::qox::testing::inBuild(QOX_E2E_ROAD_APP)});
    ASSERT_EQ(helper->socket(), qox::build::kHelperSocket);
    ASSERT_TRUE(helper->start()) << readText(helper->folder() / "stderr");
  }

  void TearDown() override {
    if (helper) endRelaunch(helper->root() / "QOX");
    if (helper) helper->stop();
    stack.terminate();
    stack.waitForFinished(10000);
  }

  fs::path screens() const {
    const char* artifacts = std::getenv("QOX_TEST_ARTIFACTS");
    return fs::path(artifacts != nullptr ? artifacts
                                         : ::qox::testing::inBuild(QOX_TEST_ARTIFACTS_DEFAULT)) /
           "screens";
  }

  // One run of the app, laid out as <root>/QOX, through the steps of the part.
  void runPart(const char* part, const std::vector<std::string>& steps, const UserFolders& user) {
    qox::testing::ScopedEnv config("XDG_CONFIG_HOME", (user.path() / "config").c_str());
    qox::testing::ScopedEnv data("XDG_DATA_HOME", (user.path() / "data").c_str());
    qox::testing::ScopedEnv cache("XDG_CACHE_HOME", (user.path() / "cache").c_str());
    qox::testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    auto app = helper->startClient(
        (helper->root() / "QOX").string(),
        {part, stackLog.string(), screens().string(), kEmail, helper->state().string()});
    ASSERT_TRUE(app.started());
    for (const std::string& expected : steps) {
      const std::string line = app.readLine(90s);
      const Json step = Json::parse(line, nullptr, false);
      ASSERT_TRUE(step.is_object())
          << "no word of the step \"" << expected << "\": " << line << "\n"
          << readText(stackLog);
      ASSERT_EQ(step["step"], expected);
      ASSERT_EQ(step["ok"], true) << expected << ": " << step["detail"].get<std::string>();
    }
    EXPECT_EQ(app.finish(), 0);
  }

  fs::path stackLog;
  QProcess stack;
  std::unique_ptr<qox::testing::HelperHarness> helper;
};

TEST_F(RoadTest, SignInConnectPickDisconnectReportAndUpdate) {
  // The user's folders are the test's own, inside the user's home: the helper takes files (the
  // tunnel's configuration, a downloaded installer) only from inside the caller's profile.
  UserFolders user;
  ASSERT_FALSE(user.path().empty());
  // The road from the first start to the problem report; then the service publishes a newer
  // release, and a later start finds it and installs it.
  runPart("road",
          {"start", "sign-in code sent", "signed in", "consent accepted", "connected",
           "session ticks", "location picked", "disconnected", "report sent"},
          user);
  if (HasFatalFailure()) return;
  stack.write(QByteArray("release ") + QByteArray::number(qox::build::kBuildNumber + 1) + "\n");
  ASSERT_TRUE(stack.waitForBytesWritten(5000));
  ASSERT_TRUE(qox::testing::runUntil(
      [&] { return !linesOf(stackLog, "qox-stack: release offered").empty(); }, 10s));
  runPart("update", {"restarted", "update offered", "reconnected", "update installed"}, user);
  if (HasFatalFailure()) return;

  // The helper ran the installer it checked, silently, from its own folder.
  const fs::path record = helper->state() / "updates" / "QOX-update.exe.record";
  const Json started = Json::parse(readText(record), nullptr, false);
  ASSERT_TRUE(started.is_object()) << record;
  EXPECT_EQ(started["argv"][1], "/VERYSILENT") << started["argv"].dump();

  // The pick reached the engine through the control API.
  const std::string engineLog = readText(helper->state() / "logs" / "sing-box.log");
  EXPECT_NE(engineLog.find("selected qox de-fra-hy2"), std::string::npos) << engineLog;
  // The update went through the helper while connected: the app marked the tunnel to come back
  // after the new build starts.
  const std::string preferences = readText(user.path() / "config" / "QOX" / "preferences.json");
  EXPECT_NE(preferences.find("\"qox.reconnect_after_update\""), std::string::npos) << preferences;

  // The report the stack took holds none of the user's secrets: not the address, the code or
  // the access key.
  const auto reports = linesOf(stackLog, "qox-stack: report ");
  ASSERT_EQ(reports.size(), 1u);
  const std::string file = reports[0].substr(reports[0].find(' ') + 1);
  const std::string report = readText(file);
  ASSERT_FALSE(report.empty()) << file;
  EXPECT_NE(report.find("Road test: it does not connect."), std::string::npos) << report;
  const auto codes = linesOf(stackLog, "qox-stack: code sign-in road.user@example.test ");
  ASSERT_FALSE(codes.empty());
  for (const std::string& secret : {std::string("road.user@example.test"), std::string(kEmail),
                                    codes.back(), std::string(kAccessKey)}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << "the report holds " << secret;
  }
}

}  // namespace
