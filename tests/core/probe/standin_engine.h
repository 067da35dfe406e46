#pragma once

#include <QProcess>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

namespace qox::testing {

// The sing-box stand-in started with a configuration of the given outbounds and a script (the
// file QOX_STANDIN_SCRIPT names), serving the control API on a free loopback port with the
// secret.
class StandinEngine {
 public:
  using Json = nlohmann::ordered_json;

  explicit StandinEngine(Json outbounds, Json script = Json::object(),
                         std::string secret = "s3cret-Secret");
  ~StandinEngine();
  StandinEngine(const StandinEngine&) = delete;
  StandinEngine& operator=(const StandinEngine&) = delete;

  int port() const { return _port; }
  const std::string& secret() const { return _secret; }

  // What the stand-in was asked so far (its stats endpoint).
  Json stats();
  // The method and path of every request, in order, the stats request left out.
  std::vector<std::string> requests();
  // The proxies the delay tests named, in order.
  std::vector<std::string> delayTests();
  int maxDelaysInFlight();

  // Runs the event loop (and the scheduler's posted work) until the stand-in's output holds
  // the text.
  bool waitForOutput(const std::string& text, FakeScheduler* scheduler = nullptr);
  std::string output();

 private:
  TempDir _dir;
  QProcess _process;
  std::string _secret;
  std::string _output;
  int _port = 0;
  FakeScheduler _scheduler;
};

// A "delay_answers" entry of an exit that answers neither delay URL: 504 on both.
inline const nlohmann::ordered_json kDeadExitDelays =
    nlohmann::ordered_json::parse(R"([{"status":504}])");

}  // namespace qox::testing
