#include "tests/core/probe/standin_engine.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/probe/control_api_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop.h"

namespace qox::testing {

StandinEngine::StandinEngine(Json outbounds, Json script, std::string secret)
    : _secret(std::move(secret)) {
  Json config = Json::object();
  config["log"] = {{"level", "info"}};
  config["outbounds"] = std::move(outbounds);
  // Port 0 lets the system pick a free port, which is why the real one has to be read from the
  // output.
  config["experimental"] = {
      {"clash_api", {{"external_controller", "127.0.0.1:0"}, {"secret", _secret}}}};
  const auto path = _dir.write("config.json", config.dump());
  // A script that is not an object, such as null, is written as an empty one.
  const auto scriptPath =
      _dir.write("script.json", (script.is_object() ? script : Json::object()).dump());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QOX_STANDIN_SCRIPT", QString::fromStdString(scriptPath.string()));
  _process.setProcessEnvironment(environment);
  _process.setProgram(QString::fromUtf8(::qox::testing::inBuild(QOX_STANDIN_SING_BOX)));
  _process.setArguments({"run", "-c", QString::fromStdString(path.string())});
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.start();
  // The newline in the pattern keeps a half-read line from matching, where 18080 could pass for
  // 180.
  const std::regex listening("standin: listening 127\\.0\\.0\\.1:([0-9]+)\n");
  std::smatch match;
  if (!runUntil([&] {
        _output += _process.readAll().toStdString();
        return std::regex_search(_output, match, listening);
      })) {
    ADD_FAILURE() << "the stand-in did not start: " << _output;
    return;
  }
  _port = std::stoi(match[1].str());
}

StandinEngine::~StandinEngine() {
  if (_process.state() != QProcess::NotRunning) {
    // Killed and waited for, because destroying a QProcess that still runs is to be avoided.
    _process.kill();
    _process.waitForFinished(5000);
  }
}

std::string StandinEngine::output() {
  _output += _process.readAll().toStdString();
  return _output;
}

bool StandinEngine::waitForOutput(const std::string& text, FakeScheduler* scheduler) {
  return runUntil([&] { return output().find(text) != std::string::npos; },
                  std::chrono::seconds(10), scheduler);
}

// Uses the engine's own scheduler, so asking for stats does not touch the test's virtual clock.
StandinEngine::Json StandinEngine::stats() {
  core::ControlApiClient client(_scheduler, _port, _secret);
  const auto answer = runTask(client.call("GET", QStringLiteral("/qox_standin/stats"), {},
                                          std::nullopt, std::chrono::seconds(5)),
                              &_scheduler);
  EXPECT_EQ(answer.status, 200);
  return answer.json();
}

std::vector<std::string> StandinEngine::requests() {
  return stats()["requests"].get<std::vector<std::string>>();
}

std::vector<std::string> StandinEngine::delayTests() {
  std::vector<std::string> proxies;
  const Json all = stats();
  for (const auto& test : all["delay_tests"]) proxies.push_back(test["proxy"]);
  return proxies;
}

int StandinEngine::maxDelaysInFlight() { return stats()["max_delays_in_flight"].get<int>(); }

}  // namespace qox::testing
