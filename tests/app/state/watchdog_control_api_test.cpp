// The watchdog's control-API functions against the sing-box stand-in, and every client of the
// control API in the root container following the configuration the engine runs.
#include "app/supervision/watchdog_control_api.h"
#include "app/report/report_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/engine/tunnel_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using qox::testing::FakeScheduler;
using qox::testing::StandinEngine;
using Json = nlohmann::ordered_json;

// The selector over "auto" and the backup group, and the catalog selector, as the profile
// build makes them.
Json outbounds() {
  return Json::parse(R"([
    {"type":"selector","tag":"qox","outbounds":["auto","auto-fallback","de"],"default":"auto"},
    {"type":"urltest","tag":"auto","outbounds":["de"]},
    {"type":"urltest","tag":"auto-fallback","outbounds":["nl"]},
    {"type":"vless","tag":"de"},
    {"type":"hysteria2","tag":"nl"},
    {"type":"direct","tag":"qox-direct"},
    {"type":"selector","tag":"qox-catalog","outbounds":["qox","qox-direct"]}
  ])");
}

TEST(WatchdogControlApi, AsksTheSelectorMovesTheCatalogRouteAndProbesExits) {
  StandinEngine engine(outbounds(), Json::parse(R"({"delays":{"de":0}})"));
  FakeScheduler scheduler;
  auto api = std::make_unique<WatchdogControlApi>(scheduler, engine.secret(), engine.port());
  const auto selectorNow = api->selectorNow();
  const auto catalogRoute = api->catalogRoute();
  const auto exitsProbe = api->exitsProbe();

  EXPECT_EQ(runTask(selectorNow(), &scheduler), std::optional<std::string>("auto"));

  EXPECT_TRUE(runTask(catalogRoute(true), &scheduler));
  EXPECT_TRUE(engine.waitForOutput("standin: selected qox-catalog qox-direct\n"));
  EXPECT_TRUE(runTask(catalogRoute(false), &scheduler));
  EXPECT_TRUE(engine.waitForOutput("standin: selected qox-catalog qox\n"));

  // Nothing routes through the backup group: its exits answer delay tests, nothing transfers.
  const core::PathHealthReport backup = runTask(exitsProbe("auto-fallback", false), &scheduler);
  EXPECT_EQ(backup.exits, core::ExitsVerdict::alive);
  EXPECT_EQ(backup.selector, "auto-fallback");
  EXPECT_EQ(backup.health, core::PathHealth::unknown);

  // Kept beyond their owner, the functions answer as failed probes.
  api.reset();
  EXPECT_EQ(runTask(selectorNow(), &scheduler), std::nullopt);
  EXPECT_FALSE(runTask(catalogRoute(true), &scheduler));
  EXPECT_EQ(runTask(exitsProbe("auto", true), &scheduler).exits, core::ExitsVerdict::unknown);
}

class RunningConfigurationTest : public testing::TunnelFixture {};

// The container's clients are made once; each start's configuration may name another port
// (the engine moves off a port another program holds), and every client follows it.
TEST_F(RunningConfigurationTest, EveryClientOfTheControlApiUsesThePortOfTheRunningEngine) {
  const Json now = Json::parse(R"({"now":{"auto":"de"}})");
  StandinEngine first(outbounds(), now, kSecret);
  StandinEngine second(outbounds(), now, kSecret);
  core::TunnelEngine& running = tunnelEngineProvider(c());
  EXPECT_EQ(controlApiPortProvider(c()).get(), 9090) << "before any start";
  const auto catalogRoute = watchdogControlApiProvider(c()).catalogRoute();
  const auto selectorNow = watchdogControlApiProvider(c()).selectorNow();
  const auto& version = coreVersionProvider(c());
  const auto& currentLeaf = currentExitProbeProvider(c());

  for (StandinEngine* standin : {&first, &second}) {
    const std::string address = "127.0.0.1:" + std::to_string(standin->port());
    SCOPED_TRACE(address);
    Json configuration = Json::object();
    configuration["experimental"]["clash_api"] = {{"external_controller", address},
                                                  {"secret", kSecret}};
    launch(running.start(configuration, core::EngineOptions{"auto"}));
    settle();
    EXPECT_EQ(controlApiPortProvider(c()).get(), standin->port());

    EXPECT_EQ(qox::testing::runTask(version(), &scheduler), "sing-box standin");
    EXPECT_EQ(qox::testing::runTask(currentLeaf("qox"), &scheduler), "de");
    EXPECT_EQ(qox::testing::runTask(selectorNow(), &scheduler), "auto");
    EXPECT_TRUE(qox::testing::runTask(catalogRoute(true), &scheduler));
    EXPECT_TRUE(standin->waitForOutput("standin: selected qox-catalog qox-direct\n"));
  }
}

}  // namespace
}  // namespace qox::app
