// The whole road of a connection through real processes: the app's engine (WindowsTunnelEngine,
// in a program laid out as the app, <root>/QOX) over the real socket of the real qox-helper
// (console mode, temporary folders), which checks and copies the configuration the profile
// builder made and runs the sing-box stand-in, whose control API the engine then drives.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engine/ru_direct_rule_sets.h"
#include "core/profile/profile_builder.h"
#include "tests/e2e/e2e_catalog.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/held_port.h"
#include "tests/support/temp_dir.h"
#include "windows_engine/clash_api_settings.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qox::testing::HeldPort;
using qox::testing::HelperHarness;
using qox::testing::ProfileFolder;

// A loopback port nobody listens on right now: tests run side by side, so none uses the
// builder's fixed control-API port.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The port after "standin: listening 127.0.0.1:" in the engine's log; 0 when there is none.
int listeningPort(const std::string& log) {
  const std::string mark = "standin: listening 127.0.0.1:";
  const auto at = log.rfind(mark);
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + mark.size());
}

// The app program, laid out as <root>/QOX, driven one command line at a time.
class AppProcess {
 public:
  AppProcess(const fs::path& program, const std::string& socket, const fs::path& userBase) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    const std::string uid = std::to_string(::getuid());
    const std::string path = program.string();
    const std::string base = userBase.string();
    _pid = ::fork();
    if (_pid == 0) {
      if (::dup2(input[0], 0) < 0 || ::dup2(output[1], 1) < 0) ::_exit(127);
      char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(socket.c_str()),
                            const_cast<char*>(uid.c_str()), const_cast<char*>(base.c_str()),
                            nullptr};
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    _in = input[1];
    _out = output[0];
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  ~AppProcess() {
    if (_in >= 0) ::close(_in);
    if (_pid > 0) {
      int status = 0;
      // It ends when its input does; one that hangs is killed after a bounded wait.
      const bool ended = qox::testing::eventually(
          [&] { return ::waitpid(_pid, &status, WNOHANG) == _pid; }, std::chrono::seconds(10));
      if (!ended) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &status, 0);
      }
    }
    if (_out >= 0) ::close(_out);
  }

  // Sends one command and gives its answer; null when none came within a minute.
  Json ask(const Json& command) {
    const std::string line = command.dump() + "\n";
    if (_in < 0 || ::write(_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return nullptr;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      const auto feed = _buffer.find('\n');
      if (feed != std::string::npos) {
        const std::string answer = _buffer.substr(0, feed);
        _buffer.erase(0, feed + 1);
        return Json::parse(answer, nullptr, false);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd wait{_out, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(_out, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      _buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t _pid = -1;
  int _in = -1;
  int _out = -1;
  std::string _buffer;
};

class TunnelEndToEndTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    helper = std::make_unique<HelperHarness>(
        temp.path(), qox::testing::HelperPrograms{::qox::testing::inBuild(QOX_HELPER_PROGRAM),
                                                  ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
                                                  ::qox::testing::inBuild(QOX_E2E_ENGINE_APP)});
    ASSERT_TRUE(helper->start()) << helper->standardError();
    app = std::make_unique<AppProcess>(helper->root() / "QOX", helper->socket(), profile.path());
  }

  void TearDown() override {
    app.reset();
    helper->stop();
  }

  // The builder's configuration for the catalog with the Russian list on, its control API on
  // a free port; written for the app as built (the list left to the splice).
  BuiltProfile build(const std::string& controller = "") {
    const BuiltProfile built =
        ProfileBuilder().build(qox::testing::e2eCatalog(), {"198.51.100.0/24"}, randomClashSecret(),
                               {}, std::nullopt, true);
    Json configuration = built.configuration();
    configuration["experimental"]["clash_api"]["external_controller"] =
        controller.empty() ? "127.0.0.1:" + std::to_string(freePort()) : controller;
    BuiltProfile moved(std::move(configuration), built.ruDirect());
    std::ofstream(temp.path() / "profile.json") << moved.configuration().dump();
    return moved;
  }

  Json startCommand(const std::string& selected) const {
    return {{"op", "start"},
            {"profile", (temp.path() / "profile.json").string()},
            {"ru_direct", true},
            {"selected", selected}};
  }

  std::string copy() const {
    return qox::testing::readFile(helper->state() / "configs" / "config.json");
  }

  ProfileFolder profile;
  std::unique_ptr<HelperHarness> helper;
  std::unique_ptr<AppProcess> app;
};

// The "connecting" status is delivered queued, while the first status exchange with the helper
// ends on a worker's answer: the two may land in either order. Everything else is in order, and
// "connecting" comes before the start's own reply. While the control API does not answer yet,
// each poll asks the helper again whether sing-box still runs: repeats of that answer count once.
void expectEvents(const Json& actual, const Json& expected) {
  const auto without = [](const Json& events) {
    Json kept = Json::array();
    for (const auto& e : events) {
      if (e == "status connecting") continue;
      if (e == "helper status: ok running" && !kept.empty() && kept.back() == e) continue;
      kept.push_back(e);
    }
    return kept;
  };
  const auto at = [](const Json& events, std::string_view prefix) {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].get<std::string>().starts_with(prefix)) return i;
    return events.size();
  };
  EXPECT_EQ(without(actual), without(expected)) << actual.dump();
  EXPECT_LT(at(actual, "status connecting"), at(actual, "helper start: ")) << actual.dump();
}

TEST_F(TunnelEndToEndTest, StartsConnectsTicksAndStopsThroughTheHelperAndTheEngine) {
  const BuiltProfile built = build();
  const std::string text = built.text();
  ASSERT_NE(text.find("\"reality\""), std::string::npos);
  ASSERT_NE(text.find("\"hysteria2\""), std::string::npos);
  ASSERT_NE(text.find(std::string("\"") + kRuDirectRuleSetTag + "\""), std::string::npos)
      << "the Russian list is spliced";

  const Json started = app->ask(startCommand("de-fra-hy2"));
  ASSERT_TRUE(started.is_object()) << helper->standardError();
  EXPECT_EQ(started["ok"], true) << started.dump() << "\n" << helper->engineLog();
  EXPECT_EQ(started["status"], "connected");
  // The per-user file goes as soon as the helper has answered the start; sing-box runs on the
  // helper's copy.
  const Json expected = {
      "config written",           "status connecting",     "helper status: ok",
      "helper start: ok running", "config deleted (gone)", "helper status: ok running",
      "status connected",
  };
  expectEvents(started["events"], expected);
  EXPECT_EQ(started["config_left"], false);
  EXPECT_FALSE(fs::exists(profile.path() / "QOX" / "config.json"));
  EXPECT_EQ(copy(), text) << "the helper runs the checked copy of exactly what the app wrote";

  const std::string log = helper->engineLog();
  EXPECT_NE(log.find("standin: listening 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("standin: GET /version 200"), std::string::npos) << log;
  EXPECT_NE(log.find("standin: selected qox de-fra-hy2"), std::string::npos) << log;

  const Json ticks = app->ask({{"op", "ticks"}, {"count", 2}});
  ASSERT_TRUE(ticks.is_object());
  EXPECT_EQ(ticks["arrived"], true) << ticks.dump();
  const Json zero = {{"sent", 0}, {"received", 0}};
  ASSERT_GE(ticks["ticks"].size(), 2u);
  EXPECT_EQ(ticks["ticks"][0], zero);
  EXPECT_EQ(ticks["events"], Json::array()) << "ticks publish no status";
  EXPECT_NE(helper->engineLog().find("standin: GET /connections 200"), std::string::npos);

  const Json stopped = app->ask({{"op", "stop"}});
  ASSERT_TRUE(stopped.is_object());
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_EQ(stopped["status"], "disconnected");
  EXPECT_EQ(stopped["events"], Json({"helper stop: ok", "status disconnected"}));
  EXPECT_NE(helper->exchange("{\"op\":\"status\"}\n").find("\"running\":false,\"pid\":0,"),
            std::string::npos);
  const std::string after = helper->engineLog();
  const int engine = std::atoi(after.c_str() + after.find("standin: pid ") + 13);
  ASSERT_GT(engine, 0) << after;
  EXPECT_TRUE(qox::testing::eventually([&] { return ::kill(engine, 0) != 0; }))
      << "the engine process has ended";
  EXPECT_FALSE(fs::exists(helper->state() / "configs" / "config.json"));
}

// Another program on 9090: the builder's configuration gets a free port just before the start,
// and sing-box, the selection, the traffic ticks and the probes all use it.
TEST_F(TunnelEndToEndTest, WithTheDefaultControlPortHeldTheTunnelComesUpOnAFreeOne) {
  const HeldPort other(kDefaultClashPort);
  ASSERT_TRUE(other.taken());
  build(kDefaultClashListener);

  const Json started = app->ask(startCommand("de-fra-hy2"));
  ASSERT_TRUE(started.is_object()) << helper->standardError();
  EXPECT_EQ(started["ok"], true) << started.dump() << "\n" << helper->engineLog();
  EXPECT_EQ(started["status"], "connected");
  const std::string log = helper->engineLog();
  const int port = listeningPort(log);
  EXPECT_GT(port, 0) << log;
  // A port another program held may be free again by the start, and then the engine keeps it.
  if (other.ours()) {
    EXPECT_NE(port, kDefaultClashPort);
  }
  EXPECT_NE(copy().find("\"external_controller\":\"127.0.0.1:" + std::to_string(port) + "\""),
            std::string::npos)
      << "the helper runs the configuration with the port";
  EXPECT_NE(log.find("standin: selected qox de-fra-hy2"), std::string::npos) << log;

  const Json ticks = app->ask({{"op", "ticks"}, {"count", 1}});
  ASSERT_TRUE(ticks.is_object());
  EXPECT_EQ(ticks["arrived"], true) << ticks.dump();

  const Json probed = app->ask({{"op", "probe"}});
  ASSERT_TRUE(probed.is_object());
  EXPECT_EQ(probed["port"], port);
  EXPECT_EQ(probed["leaf"], "de-fra-hy2") << probed.dump();
  EXPECT_EQ(probed["catalog_direct"], true) << probed.dump();
  EXPECT_NE(helper->engineLog().find("standin: selected qox-catalog qox-direct"),
            std::string::npos);

  const Json stopped = app->ask({{"op", "stop"}});
  ASSERT_TRUE(stopped.is_object());
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
}

// A configuration that names its own control address keeps it; when another program holds it,
// sing-box ends at once (status 1, a FATAL line in its log) and the start fails with that
// exit as soon as the helper reports it, not at the end of a wait.
TEST_F(TunnelEndToEndTest, ASingBoxThatCannotListenFailsTheStartAtOnce) {
  const int port = freePort();
  const HeldPort other(port);
  ASSERT_TRUE(other.taken());
  build("127.0.0.1:" + std::to_string(port));

  const auto asked = std::chrono::steady_clock::now();
  const Json started = app->ask(startCommand("auto"));
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(started.is_object()) << helper->standardError();
  const std::string exited =
      std::string("sing-box exited (exit status 1) \u2014 see ") + WindowsTunnelEngine::kSingBoxLog;
  EXPECT_EQ(started["ok"], false);
  EXPECT_EQ(started["code"], "start_failed");
  EXPECT_EQ(started["error"], exited);
  EXPECT_EQ(started["status"], "error");
  EXPECT_LT(took, WindowsTunnelEngine::kStartWait) << "no wait ran to its end";
  const std::string log = helper->engineLog();
  EXPECT_NE(log.find("FATAL[0000] start service: start clash api server: listen tcp 127.0.0.1:" +
                     std::to_string(port) + ": bind: address already in use"),
            std::string::npos)
      << log;
  EXPECT_EQ(listeningPort(log), 0);
  EXPECT_NE(helper->exchange("{\"op\":\"status\"}\n").find("\"running\":false,\"pid\":0,"),
            std::string::npos);
}

TEST_F(TunnelEndToEndTest, AConfigurationTheHelperRefusesFailsTheStartWithTheHelpersText) {
  build("0.0.0.0:" + std::to_string(freePort()));
  const std::string refusal =
      "config rejected: experimental.clash_api.external_controller must be a loopback address "
      "with a port";

  const Json started = app->ask(startCommand("auto"));
  ASSERT_TRUE(started.is_object()) << helper->standardError();
  EXPECT_EQ(started["ok"], false);
  EXPECT_EQ(started["code"], "start_failed");
  EXPECT_EQ(started["error"], refusal);
  EXPECT_EQ(started["status"], "error");
  const Json expected = {
      "config written",           "status connecting",
      "helper status: ok",        "helper start: refused (" + refusal + ")",
      "config deleted (gone)",    "helper stop: ok",
      "status error: " + refusal,
  };
  expectEvents(started["events"], expected);
  EXPECT_EQ(started["config_left"], false);
  EXPECT_EQ(helper->engineLog(), "") << "no engine was started";
  EXPECT_EQ(copy(), "");
}

}  // namespace
}  // namespace qox::core
