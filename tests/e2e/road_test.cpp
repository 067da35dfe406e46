// The user's road on the local service stack, in one process tree: the stack (qox-stack), the
// real helper with the sing-box stand-in beside it, and the real app laid out as <root>/QOX
// beside the helper, driven by its widgets (road_app). Built only against the local stack: the
// app's hosts, keys and root are the stack's. The release the road installs is the road app of
// the next build (built in the build folder's sibling <folder>-release), which the installer
// stand-in lays over <root>/QOX.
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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qox/build_settings.h"
#include "tests/helper/helper_harness.h"
#include "tests/standins/installer/installer_package.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"
#include "tests/support/held_port.h"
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
// starts the app again. Ends the ones still waiting to start this app (after a failed step).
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
    // Each road starts with an account service that knows only the road's address.
    std::error_code ignored;
    fs::remove(fs::path(::qox::testing::inBuild(QOX_E2E_STACK_DIR)) / "accounts.json", ignored);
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

    // What an earlier run left in the helper's folders: the update's copy and its record, and
    // the logs, which the checks below read as this run's.
    for (const char* folder : {"updates", "logs"}) {
      fs::remove_all(
          fs::path(::qox::testing::inBuild(QOX_E2E_STACK_DIR)) / "helper" / "state" / folder,
          ignored);
    }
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
    if (relaunchedPid > 0 && ::kill(relaunchedPid, 0) == 0) ::kill(relaunchedPid, SIGKILL);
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

  // Writes a steering line to the stack and waits for its answer.
  void steer(const std::string& line, const std::string& answer) {
    const std::size_t before = linesOf(stackLog, answer).size();
    stack.write(QByteArray::fromStdString(line + "\n"));
    ASSERT_TRUE(stack.waitForBytesWritten(5000));
    ASSERT_TRUE(
        qox::testing::runUntil([&] { return linesOf(stackLog, answer).size() > before; }, 10s))
        << line << "\n"
        << readText(stackLog);
  }

  // The step lines the relaunched app writes to its file, as runPart reads them; the detail
  // of each step by name.
  std::map<std::string, std::string> readRelaunchedSteps(const fs::path& file,
                                                         const std::vector<std::string>& steps) {
    std::map<std::string, std::string> details;
    std::size_t done = 0;
    std::string failure;
    qox::testing::runUntil(
        [&] {
          std::istringstream lines(readText(file));
          done = 0;
          for (std::string line; std::getline(lines, line);) {
            const Json entry = Json::parse(line, nullptr, false);
            if (!entry.is_object()) continue;
            if (entry.contains("pid")) relaunchedPid = entry["pid"].get<pid_t>();
            if (!entry.contains("step")) continue;
            if (entry["ok"] != true) {
              failure =
                  entry["step"].get<std::string>() + ": " + entry["detail"].get<std::string>();
              return true;
            }
            details[entry["step"].get<std::string>()] = entry["detail"].get<std::string>();
            ++done;
          }
          return done >= steps.size();
        },
        120s);
    EXPECT_TRUE(failure.empty()) << failure;
    for (const std::string& expected : steps) {
      EXPECT_TRUE(details.count(expected) != 0) << "no word of the step \"" << expected << "\"";
    }
    return details;
  }

  fs::path stackLog;
  QProcess stack;
  std::unique_ptr<qox::testing::HelperHarness> helper;
  pid_t relaunchedPid = -1;
};

TEST_F(RoadTest, SignInConnectPickReportUpdateAndAcceptNewTerms) {
  // The user's folders are the test's own, inside the user's home: the helper takes files (the
  // tunnel's configuration, a downloaded installer) only from inside the caller's profile.
  UserFolders user;
  ASSERT_FALSE(user.path().empty());
  // Another program listens on the control API's usual port, as on many machines.
  const qox::testing::HeldPort other(qox::testing::HeldPort::kSharedPort);
  ASSERT_TRUE(other.taken());
  // The road from the first start to the problem report; then the service publishes a newer
  // release, and a later start finds it and installs it.
  runPart("road",
          {"start", "sign-in code sent", "signed in", "consent accepted", "connected",
           "session ticks", "location picked", "disconnected", "report sent"},
          user);
  if (HasFatalFailure()) return;

  // The release: the road app of the next build, packed to be laid over this installation.
  const fs::path package = temp.path() / "qox-next.run";
  qox::testing::writeInstallerPackage(package, ::qox::testing::inBuild(QOX_STANDIN_INSTALLER),
                                      helper->root(),
                                      {{"QOX", ::qox::testing::inBuild(QOX_E2E_RELEASE_ROAD_APP)}});
  steer("release " + std::to_string(QOX_E2E_RELEASE_BUILD) + " " + QOX_E2E_RELEASE_VERSION + " " +
            package.string(),
        "qox-stack: release offered");
  if (HasFatalFailure()) return;
  // The update starts the installed app again: then the new build, which runs these steps.
  const fs::path relaunchSteps = temp.path() / "relaunched.jsonl";
  const std::string relaunch = Json{
      {"steps", relaunchSteps.string()},
      {"args",
       {"relaunched", stackLog.string(), screens().string(), kEmail,
        helper->state().string()}}}.dump();
  {
    qox::testing::ScopedEnv relaunchEnv("QOX_ROAD_RELAUNCH", relaunch.c_str());
    runPart("update", {"restarted", "update offered", "reconnected", "update handed over"}, user);
  }
  if (HasFatalFailure()) return;

  // The helper ran the installer it checked, silently, from its own folder, and the installer
  // laid the new build over the app.
  const fs::path record = helper->state() / "updates" / "QOX-update.exe.record";
  ASSERT_TRUE(qox::testing::runUntil([&] { return fs::exists(record); }, 20s)) << record;
  const Json started = Json::parse(readText(record), nullptr, false);
  ASSERT_TRUE(started.is_object()) << record;
  EXPECT_EQ(started["argv"][1], "/VERYSILENT") << started["argv"].dump();
  EXPECT_EQ(started["installed"], Json::array({"QOX"})) << started.dump();

  // The new build came back by itself, connected again, offers nothing and names its build.
  const auto relaunched = readRelaunchedSteps(
      relaunchSteps, {"relaunched", "reconnected", "no update offered", "build shown"});
  if (HasFailure()) return;
  EXPECT_EQ(relaunched.at("build shown"), std::string(QOX_E2E_RELEASE_VERSION) + " (" +
                                              std::to_string(QOX_E2E_RELEASE_BUILD) + ")");
  ASSERT_TRUE(qox::testing::runUntil([&] { return ::kill(relaunchedPid, 0) != 0; }, 20s))
      << "the relaunched app did not end after its steps";

  // The service publishes new terms: the next start asks for the acceptance, then goes home.
  steer(std::string("legal ") + kEmail, "qox-stack: legal ");
  if (HasFatalFailure()) return;
  runPart("legal", {"legal asked", "legal accepted"}, user);
  if (HasFatalFailure()) return;

  // The pick reached the engine through the control API, on the free port the app chose, and
  // so did the app's probes of the exits.
  const std::string engineLog = readText(helper->state() / "logs" / "sing-box.log");
  EXPECT_NE(engineLog.find("selected qox de-fra-hy2"), std::string::npos) << engineLog;
  EXPECT_EQ(engineLog.find("standin: listening 127.0.0.1:9090\n"), std::string::npos) << engineLog;
  EXPECT_NE(engineLog.find("standin: listening 127.0.0.1:"), std::string::npos) << engineLog;
  EXPECT_NE(engineLog.find("standin: GET /proxies 200"), std::string::npos) << engineLog;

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

// A build without account sign-in: the first start asks for a key, the key the stack printed
// connects, and an import link handed over later replaces it.
TEST_F(RoadTest, AccessKeyAndImportLinkWithoutSignIn) {
  UserFolders user;
  ASSERT_FALSE(user.path().empty());
  runPart("key",
          {"key asked", "key accepted", "key consent accepted", "key connected",
           "import link accepted"},
          user);
}

}  // namespace
