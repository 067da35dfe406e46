// The app's side of the end-to-end tests: the real WindowsTunnelEngine over the helper's real
// socket, on the real Qt timer scheduler and event loop. The tests lay it out as <root>/QOX, so
// that the helper admits it as the app whoever runs the tests.
//
//   engine_app SOCKET SERVER_UID USER_BASE
//
// Reads one command per line on standard input and answers each with one JSON line on standard
// output:
//   {"op":"start","profile":PATH,"ru_direct":B,"selected":TAG}
//        PATH holds a built configuration as the profile builder made it (the Russian rule sets
//        left to the splice when ru_direct); answers {"ok","error","code","events","status",
//        "config_left"}, config_left telling whether the per-user file still exists
//   {"op":"ticks","count":N}  waits for N traffic samples: {"ticks":[{"sent","received"}],...}
//   {"op":"stop"}             answers like start
//   {"op":"probe"}            asks the running engine's control API, on the port the engine
//        gives for its last start, as the app's probes do: {"port", "leaf" (of "qox", or
//        null), "catalog_direct" (whether the catalog route moved to the direct outbound)}
// "events" lists, in order, what happened since the previous command: "status STATE[: error]",
// "config written", "config deleted (gone|left)", "helper OP: ok|refused|failed ...".
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/engine_error.h"
#include "core/probe/clash_catalog_route.h"
#include "core/probe/clash_exits_probe.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "tests/support/event_loop.h"
#include "windows_engine/control_port.h"
#include "windows_engine/http_clash_api.h"
#include "windows_engine/pipe_helper_transport.h"
#include "windows_engine/user_config_file.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace {

using namespace qox::core;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The real transport, each exchange written down as it ended.
class RecordingTransport final : public HelperTransport {
 public:
  RecordingTransport(std::shared_ptr<HelperTransport> inner, Json& events)
      : _inner(std::move(inner)), _events(events) {}

  QCoro::Task<HelperReply> send(Json request) override {
    const std::string op = request.value("op", "");
    try {
      auto sending = _inner->send(std::move(request));
      const HelperReply reply = co_await sending;
      std::string line = "helper " + op + ": " + (reply.ok ? "ok" : "refused");
      if (reply.running) line += " running";
      if (!reply.error.empty()) line += " (" + reply.error + ")";
      _events.push_back(line);
      co_return reply;
    } catch (...) {
      _events.push_back("helper " + op + ": failed");
      throw;
    }
  }

  QCoro::Task<bool> isInstalled() override {
    auto asking = _inner->isInstalled();
    const bool installed = co_await asking;
    co_return installed;
  }

 private:
  std::shared_ptr<HelperTransport> _inner;
  Json& _events;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Outcome {
  bool done = false;
  std::string error;
  std::string code;
};

QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
  try {
    co_await task;
  } catch (const EngineError& e) {
    outcome->code = e.code();
    outcome->error = e.describe();
  } catch (const std::exception& e) {
    outcome->code = "other";
    outcome->error = e.what();
  }
  outcome->done = true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_app SOCKET SERVER_UID USER_BASE\n");
    return 2;
  }
  const HelperEndpoint endpoint{argv[1], static_cast<std::uint32_t>(std::stoul(argv[2]))};
  const fs::path base = argv[3];

  QtTimerScheduler scheduler;
  Json events = Json::array();
  Json ticks = Json::array();
  const fs::path userConfig = base / "QOX" / "config.json";
  WindowsTunnelEngine::Dependencies dependencies{
      std::make_shared<RecordingTransport>(
          std::make_shared<PipeHelperTransport>(scheduler, endpoint), events),
      [&scheduler](int port, const std::string& secret) -> std::shared_ptr<ClashApi> {
        return std::make_shared<HttpClashApi>(port, secret, scheduler);
      },
      [&](std::string_view text) {
        UserConfigOptions options;
        options.base = base;
        auto path = writeUserConfig(text, options);
        events.push_back("config written");
        return path;
      },
      [&](const fs::path& path) {
        deleteUserConfig(path);
        events.push_back(std::string("config deleted ") + (fs::exists(path) ? "(left)" : "(gone)"));
      },
      chooseControlPort,
  };
  WindowsTunnelEngine engine(scheduler, std::move(dependencies));
  auto statuses = engine.statusStream().listen([&](const TunnelStatusPtr& status) {
    std::string line = "status " + std::string(tunnelStateName(status->state));
    if (status->error) line += ": " + *status->error;
    events.push_back(line);
  });
  auto samples = engine.statsStream().listen([&](const TunnelStats& sample) {
    ticks.push_back({{"sent", sample.sent}, {"received", sample.received}});
  });

  const auto run = [&](QCoro::Task<> task) {
    auto outcome = std::make_shared<Outcome>();
    auto watching = watch(std::move(task), outcome);
    Json answer = Json::object();
    if (!qox::testing::runUntil([&] { return outcome->done; }, std::chrono::seconds(30))) {
      answer["ok"] = false;
      answer["error"] = "did not finish in 30 s";
      return answer;
    }
    // Statuses published by the last step are delivered on the next turns.
    qox::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
    answer["ok"] = outcome->code.empty();
    answer["error"] = outcome->error;
    answer["code"] = outcome->code;
    answer["status"] = std::string(tunnelStateName(engine.status()->state));
    answer["config_left"] = fs::exists(userConfig);
    return answer;
  };

  std::string secret;
  // The port of the configuration the engine runs, read for each request.
  const ControlApiPort running([&engine] {
    const auto applied = engine.applied();
    return applied ? applied->controlPort : 0;
  });
  for (std::string line; std::getline(std::cin, line);) {
    const Json command = Json::parse(line, nullptr, false);
    const std::string op = command.is_object() ? command.value("op", "") : "";
    Json answer;
    if (op == "start") {
      const Json profile = Json::parse(readText(command.value("profile", "")), nullptr, false);
      if (profile.is_object()) {
        secret = profile.value("experimental", Json::object())
                     .value("clash_api", Json::object())
                     .value("secret", "");
      }
      answer = run(engine.start(BuiltProfile(profile, command.value("ru_direct", false)),
                                EngineOptions{command.value("selected", "auto")}));
    } else if (op == "stop") {
      answer = run(engine.stop());
    } else if (op == "ticks") {
      const std::size_t count = command.value("count", 1u);
      ticks = Json::array();
      answer = Json::object();
      answer["arrived"] =
          qox::testing::runUntil([&] { return ticks.size() >= count; }, std::chrono::seconds(10));
      answer["ticks"] = ticks;
    } else if (op == "probe") {
      ClashExitsProbe exits(scheduler, running, secret, std::chrono::seconds(5), false);
      ClashCatalogRoute route(scheduler, running, secret);
      answer = Json::object();
      answer["port"] = running.get();
      const auto leaf = qox::testing::runTask(exits.currentLeaf("qox"));
      answer["leaf"] = leaf ? Json(*leaf) : Json(nullptr);
      answer["catalog_direct"] = qox::testing::runTask(route.use(true));
      route.close();
    } else {
      answer = {{"error", "unknown command"}};
    }
    answer["events"] = events;
    events = Json::array();
    std::cout << answer.dump() << "\n" << std::flush;
  }
  engine.dispose();
  return 0;
}
