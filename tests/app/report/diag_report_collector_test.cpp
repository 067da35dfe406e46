// The report collector over a root container: the app's state, the engine (a recording one, or
// the real engine over the helper program's socket), the control API of the sing-box stand-in
// and the journal; the collected report then goes to the diagnostics stand-in.
#include "app/report/diag_report_collector.h"
#include "app/report/report_entries.h"

#include <QTcpServer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/platform/device_info.h"
#include "app/report/diag_client.h"
#include "app/tunnel/tunnel_controller.h"
#include "tests/app/report/diag_client_fixture.h"
#include "tests/app/state/fake_connectivity_source.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/core/subscription/memory_subscription_store.h"
#include "tests/helper/helper_harness.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unowned.h"
#include "windows_engine/pipe_helper_transport.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::app {
namespace {

using namespace testing;
using Json = nlohmann::ordered_json;
using qox::testing::StandinEngine;

const QString kAccessKey = "Key_0123456789";

// A loopback port that nobody listens on now.
int closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// The test catalog's exits, the automatic group now on "de-1".
Json engineOutbounds() {
  return Json::array(
      {{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto", "nl-1", "de-1"}}},
       {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"nl-1", "de-1"}}},
       {{"type", "vless"}, {"tag", "nl-1"}},
       {{"type", "vless"}, {"tag", "de-1"}}});
}

class DiagReportCollectorTest : public TunnelFixture {
 protected:
  DiagReportCollectorTest() {
    store.deviceId = "device-7";
    connectivity->answer = {ConnectivityResult::mobile, ConnectivityResult::wifi};
    extraOverrides = [this](Overrides& o) {
      o.subscriptionStore = qox::testing::unowned(store);
      o.connectivitySource = [this] { return connectivity; };
      o.controlApiPort = controlApiPort;
      o.diagClient = diagClient;
      if (realEngine) o.tunnelEngine = [e = realEngine] { return e; };
    };
    rebuild(prefs());
  }

  // The app's engine over the helper's socket at the path, served by this test's user.
  std::shared_ptr<core::TunnelEngine> engineOver(const std::string& socket) {
    core::WindowsTunnelEngine::Dependencies parts;
    parts.transport = std::make_shared<core::PipeHelperTransport>(
        scheduler, core::HelperEndpoint{socket, static_cast<std::uint32_t>(::getuid())});
    return std::make_shared<core::WindowsTunnelEngine>(scheduler, std::move(parts));
  }

  // Collects on virtual time that never runs ahead of the real sockets: the clock moves on by
  // 50 ms (what the helper pipe's retries wait) each time the collection sets a timer, or
  // after 100 ms of real time without one.
  core::DiagReport collect(const QString& comment, const QUrl& manifestUrl) {
    Started<core::DiagReport> collecting(
        diagReportCollectorProvider(c()).collect(comment, manifestUrl));
    for (int turn = 0; turn < 2000 && !collecting.done(); ++turn) {
      const auto made = scheduler.timersMade();
      qox::testing::runUntil([&] { return collecting.done() || scheduler.timersMade() > made; },
                             100ms, &scheduler);
      if (!collecting.done()) scheduler.advance(50ms);
    }
    if (!collecting.done()) {
      ADD_FAILURE() << "the collection did not end";
      return {};
    }
    return collecting.result();
  }

  void connectTunnel() {
    auto run = launch(controller().connect());
    settle();
    ASSERT_TRUE(run->done);
    ASSERT_EQ(shown(), core::TunnelState::connected);
  }

  core::testing::MemorySubscriptionStore store;
  std::shared_ptr<FakeConnectivitySource> connectivity = std::make_shared<FakeConnectivitySource>();
  int controlApiPort = closedPort();
  std::shared_ptr<DiagClient> diagClient;
  std::shared_ptr<core::TunnelEngine> realEngine;
};

TEST_F(DiagReportCollectorTest, ACollectedReportHoldsTheAppTheEngineAndTheJournalAndIsUploaded) {
  StandinEngine control(engineOutbounds(), Json{{"now", {{"auto", "de-1"}}}}, kSecret);
  controlApiPort = control.port();
  TestPki root = TestPki::root("QOX report test root");
  DiagService diagnostics(root.issueServer(), {kAccessKey.toLatin1()});
  diagClient = std::make_shared<DiagClient>(
      scheduler, QList<QUrl>{diagnostics.base()}, core::DeviceIdentity("device-7", "windows"),
      core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}));
  rebuild(prefs(true, "auto"));
  eventJournal->info("too old for the report");
  advance(31min);
  service->catalog = {core::CatalogVersion{"qox", 2, 41}, scheduler.now() - 2h,
                      scheduler.now() + 24h, scheduler.now() - 5min,
                      core::CatalogFreshnessState{core::CatalogFreshness::stale, false}};
  connectTunnel();
  engine->log = {"2026-12-15T12:31:00.000Z WARN dial 198.51.100.20:443 via nl.exit.example failed",
                 "2026-12-15T12:31:01.000Z WARN control api secret " + std::string(kSecret)};
  eventJournal->warn("key " + kAccessKey + " on device-7");

  const QUrl manifest = diagnostics.manifestUrl(kAccessKey);
  const core::DiagReport report = collect("  no traffic with " + kAccessKey + " \n", manifest);
  const Json json = report.toJson();

  const DeviceInfo device = DeviceInfo::current();
  Json app = {{"version", "1.3.25"},
              {"build", 2072},
              {"platform", device.platform},
              {"os", device.osVersion},
              {"device", ""}};
  EXPECT_EQ(json["app"], app);
  EXPECT_EQ(json["network"], Json::parse(R"({"type":"mobile","carrier":""})"));
  EXPECT_EQ(json["state"], Json::parse(R"({"tunnel":"connected","location":"auto",
      "ruDirect":false,"excludedApps":[],"alwaysOn":false,"lockdown":false,
      "watchdog":{"lastOutcome":"idle","coolingDownUntil":null},
      "catalog":{"sequence":41,"fetchedAt":"2026-12-15T12:26:00.000Z",
                 "issuedAt":"2026-12-15T10:31:00.000Z","expiresAt":"2026-12-16T12:31:00.000Z",
                 "freshness":"stale","clockUnknown":false}})"));
  const auto applied = engine->applied();
  ASSERT_TRUE(applied);
  EXPECT_EQ(json["engine"],
            (Json{{"configSha256", applied->digest},
                  {"selectedTag", "auto"},
                  {"coreVersion", "sing-box standin"},
                  {"autoLeaf", "de-1"},
                  {"helper", {{"running", true}, {"pid", 4242}, {"build", "2072"}}}}));
  EXPECT_EQ(json["comment"], "no traffic with <subId>");
  // The journal of the last 30 minutes only, its secrets taken out.
  ASSERT_FALSE(report.events.empty());
  for (const auto& event : report.events) {
    EXPECT_NE(event.msg, "too old for the report");
    EXPECT_FALSE(event.msg.contains(kAccessKey)) << event.msg.toStdString();
  }
  EXPECT_EQ(report.events.back().msg, "key <subId> on <redacted>");
  // Engine lines: a public address and a host outside the service's go; the secret too.
  EXPECT_EQ(report.engineLog,
            (QStringList{"2026-12-15T12:31:00.000Z WARN dial <host>:443 via <host> failed",
                         "2026-12-15T12:31:01.000Z WARN control api secret <redacted>"}));

  // The upload: the stand-in holds exactly the document, and its answer maps.
  const QByteArray body = core::encodeDiagReport(report);
  const DiagResult result = runTask(diagClientProvider(c()).send(manifest, body), &scheduler);
  ASSERT_EQ(diagnostics.reports().size(), 1);
  EXPECT_EQ(result, sent(diagnostics.reports()[0].id));
  EXPECT_EQ(diagnostics.reports()[0].report, json);
  diagnostics.forgetKey(kAccessKey.toLatin1());
  EXPECT_EQ(runTask(diagClientProvider(c()).send(manifest, body), &scheduler),
            refused(DiagRefusal::unknownKey, 404));
}

TEST_F(DiagReportCollectorTest, SourcesThatCannotAnswerLeaveTheirFieldsEmpty) {
  qox::testing::TempDir folder;
  qox::testing::HelperHarness helper(
      folder.path() / "helper",
      {::qox::testing::inBuild(QOX_HELPER_PROGRAM), ::qox::testing::inBuild(QOX_STANDIN_SING_BOX),
       ::qox::testing::inBuild(QOX_TEST_HELPER_CLIENT)});
  ASSERT_TRUE(helper.start()) << helper.standardError();
  const Json idleHelper = {{"running", false}, {"pid", 0}, {"build", "2072"}};

  const struct {
    const char* name;
    bool helperUp;
    // "none": nothing listens; else the stand-in with this script and secret.
    const char* control;
    const char* secret;
    Json helper;
    Json coreVersion;
    Json autoLeaf;
  } cases[] = {
      {"no tunnel started: the helper answers, no control API", true, "none", "", idleHelper,
       nullptr, nullptr},
      {"the helper down", false, R"({"now":{"auto":"nl-1"}})", kSecret, nullptr, "sing-box standin",
       "nl-1"},
      {"the control API refusing the secret", true, "{}", "another-secret-of-this-engine",
       idleHelper, nullptr, nullptr},
      {"the control API's version empty", false,
       R"({"routes":{"GET /version":{"status":200,"body":{"version":""}}}})", kSecret, nullptr,
       nullptr, "nl-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<StandinEngine> control;
    if (std::string(c.control) != "none") {
      control =
          std::make_unique<StandinEngine>(engineOutbounds(), Json::parse(c.control), c.secret);
      controlApiPort = control->port();
    } else {
      controlApiPort = closedPort();
    }
    realEngine = engineOver(c.helperUp ? helper.socket() : (folder.path() / "none.sock").string());
    rebuild(prefs());
    const core::DiagReport report = collect("", QUrl("https://catalog.example/app/" + kAccessKey));
    const Json engineJson = report.toJson()["engine"];
    EXPECT_EQ(engineJson["configSha256"], nullptr);
    EXPECT_EQ(engineJson["selectedTag"], nullptr);
    EXPECT_EQ(engineJson["helper"], c.helper);
    EXPECT_EQ(engineJson["coreVersion"], c.coreVersion);
    EXPECT_EQ(engineJson["autoLeaf"], c.autoLeaf);
    EXPECT_EQ(report.engineLog, QStringList());
    EXPECT_EQ(report.state.tunnel, "disconnected");
  }
}

TEST_F(DiagReportCollectorTest, TheScrubberTakesOnlyTheSecretsAndTheKeyItHas) {
  const QString comment = "key " + kAccessKey + " on device-7 with " + QString(kSecret);
  // A manifest URL ending in a slash has an empty last segment: no key to take out.
  EXPECT_EQ(collect(comment, QUrl("https://catalog.example/app/" + kAccessKey + "/")).comment,
            "key " + kAccessKey + " on <redacted> with <redacted>");
  // The device id cannot be read: the control-API secret is the only secret.
  store.deviceIdUnreadable = true;
  EXPECT_EQ(collect(comment, QUrl("https://catalog.example/app/" + kAccessKey)).comment,
            "key <subId> on device-7 with <redacted>");
}

TEST_F(DiagReportCollectorTest, AHelperThatDoesNotAnswerHoldsTheReportFiveSecondsAtMost) {
  engine->helperGate = std::make_shared<core::OneShot<core::Done>>(scheduler);
  Started<core::DiagReport> collecting(diagReportCollectorProvider(c()).collect(
      "", QUrl("https://catalog.example/app/" + kAccessKey)));
  ASSERT_TRUE(
      qox::testing::runUntil([&] { return scheduler.activeTimers() > 0; }, 10s, &scheduler));
  scheduler.advance(5s - 1ms);
  EXPECT_FALSE(qox::testing::runUntil([&] { return collecting.done(); }, 50ms, &scheduler));
  scheduler.advance(1ms);
  // Nothing listens on the control API: the other engine facts come at once.
  ASSERT_TRUE(qox::testing::runUntil([&] { return collecting.done(); }, 10s, &scheduler));
  EXPECT_EQ(collecting.result().engine.helper, std::nullopt);
  engine->helperGate->setValue({});
  settle();
}

}  // namespace
}  // namespace qox::app
