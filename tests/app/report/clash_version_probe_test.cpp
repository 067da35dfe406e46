// The engine core's version from the control API of the sing-box stand-in.
#include "app/report/clash_version_probe.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/report/diag_client_fixture.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qox::testing::FakeScheduler;
using qox::testing::StandinEngine;

const Json kOutbounds = Json::parse(R"([{"type":"vless","tag":"nl-1"}])");

// The stand-in answering GET /version with this body.
Json versionRoute(const char* body) {
  // The body goes in as parsed JSON, so the argument must be valid JSON text. The nested braces
  // become objects because their entries are pairs that begin with a string.
  return Json{{"routes", {{"GET /version", {{"status", 200}, {"body", Json::parse(body)}}}}}};
}

TEST(ClashVersionProbe, GivesTheVersionTextOrNothing) {
  const struct {
    const char* name;
    Json script;
    bool rightSecret;
    std::optional<std::string> version;
  } cases[] = {
      {"the engine's own answer", Json::object(), true, "sing-box standin"},
      {"a refused secret", Json::object(), false, std::nullopt},
      {"an empty version", versionRoute(R"({"version":""})"), true, std::nullopt},
      {"a numeric version", versionRoute(R"({"version":114})"), true, std::nullopt},
      {"no version member", versionRoute(R"({"meta":true})"), true, std::nullopt},
      {"a list", versionRoute(R"(["1.14.0"])"), true, std::nullopt},
      {"status 500",
       Json{{"routes", {{"GET /version", {{"status", 500}, {"body", {{"version", "1.14.0"}}}}}}}},
       true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinEngine engine(kOutbounds, c.script, "s3cret-Secret");
    FakeScheduler scheduler;
    // The engine always expects the first secret; a row with rightSecret false sends another one
    // and has to be turned away.
    ClashVersionProbe probe(scheduler, engine.port(), c.rightSecret ? "s3cret-Secret" : "guess");
    EXPECT_EQ(runTask(probe.version(), &scheduler), c.version);
  }
}

TEST(ClashVersionProbe, GivesUpAfterThreeSecondsOrWhenNothingListens) {
  FakeScheduler scheduler;
  {
    // Listening on port 0 makes the system choose a free port; closing the server again leaves a
    // number on which nothing answers.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int port = closed.serverPort();
    closed.close();
    ClashVersionProbe probe(scheduler, port, "s3cret-Secret");
    EXPECT_EQ(runTask(probe.version(), &scheduler), std::nullopt);
  }
  StandinEngine engine(kOutbounds, Json{{"routes", {{"GET /version", {{"stall", true}}}}}},
                       "s3cret-Secret");
  ClashVersionProbe probe(scheduler, engine.port(), "s3cret-Secret");
  testing::Started<std::optional<std::string>> asking(probe.version());
  // The clock stands still until the request has reached the engine, so the probe is known to be
  // waiting for the answer when time starts to move.
  ASSERT_TRUE(engine.waitForOutput("standin: received GET /version\n", &scheduler));
  // At 2999 ms the probe must still be waiting; the single millisecond added below completes the
  // three seconds and ends it. Together the two steps pin the limit from both sides.
  scheduler.advance(3s - 1ms);
  // A short run of the event loop gives an early end the chance to show itself before the
  // expectation passes.
  EXPECT_FALSE(qox::testing::runUntil([&] { return asking.done(); }, 50ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(qox::testing::runUntil([&] { return asking.done(); }, 10s, &scheduler));
  EXPECT_EQ(asking.result(), std::nullopt);
}

}  // namespace
}  // namespace qox::app
