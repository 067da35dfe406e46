// The sing-box stand-in's control API, as the probes and the engine meet it.
#include <gtest/gtest.h>

#include "core/probe/control_api_client.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using core::ControlApiAnswer;
using core::ControlApiClient;
using Json = nlohmann::ordered_json;

// The tag "de 1/a" has a space and a slash on purpose: it reaches the right proxy only when it is
// encoded as a single path segment.
Json controlApiOutbounds() {
  return Json::parse(R"([
    {"type":"selector","tag":"qox","outbounds":["auto","de 1/a"],"default":"auto"},
    {"type":"urltest","tag":"auto","outbounds":["de 1/a","nl"]},
    {"type":"vless","tag":"de 1/a"},
    {"type":"hysteria2","tag":"nl"},
    {"type":"direct","tag":"qox-direct"}
  ])");
}

class StandinControlApiTest : public ::testing::Test {
 protected:
  ControlApiAnswer call(const QByteArray& method, const QString& path, QUrlQuery query = {},
                        std::optional<Json> body = std::nullopt) {
    return runTask(
        client.call(method, path, std::move(query), std::move(body), std::chrono::seconds(5)),
        &scheduler);
  }

  // The order of these members matters: the client takes the scheduler and the engine's port and
  // secret, so both must be built before it and are destroyed after it.
  FakeScheduler scheduler;
  StandinEngine engine{controlApiOutbounds(), Json::parse(R"({"delays":{"nl":0}})")};
  ControlApiClient client{scheduler, engine.port(), engine.secret()};
};

// GLOBAL comes first, then the outbounds as configured. The check on the order works because
// ordered_json keeps insertion order, where plain nlohmann::json would sort the keys. The selector
// starts on its default, auto, and a plain outbound such as nl has no "all" list.
TEST_F(StandinControlApiTest, AnswersVersionConnectionsAndProxiesInConfigurationOrder) {
  EXPECT_EQ(call("GET", "/version").status, 200);
  const ControlApiAnswer connections = call("GET", "/connections");
  EXPECT_EQ(connections.status, 200);
  EXPECT_EQ(connections.json()["uploadTotal"], 0);

  const Json proxies = call("GET", "/proxies").json()["proxies"];
  std::vector<std::string> order;
  for (const auto& [tag, entry] : proxies.items()) order.push_back(tag);
  EXPECT_EQ(order,
            (std::vector<std::string>{"GLOBAL", "qox", "auto", "de 1/a", "nl", "qox-direct"}));
  EXPECT_EQ(proxies["GLOBAL"]["type"], "Fallback");
  EXPECT_EQ(proxies["qox"]["type"], "Selector");
  EXPECT_EQ(proxies["qox"]["now"], "auto");
  EXPECT_EQ(proxies["auto"]["type"], "URLTest");
  EXPECT_EQ(proxies["qox-direct"]["type"], "Direct");
  EXPECT_FALSE(proxies["nl"].contains("all"));
}

// A tag without a scripted delay answers 50, a scripted delay of 0 makes nl fail with 504, and an
// unknown tag gets 404.
TEST_F(StandinControlApiTest, DelayTestsAnswerByScriptAndRecordHistory) {
  QUrlQuery query;
  // The value is percent-encoded by hand so that its reserved characters survive in the query; the
  // stats below show the engine decoding it back.
  query.addQueryItem("url", "https%3A%2F%2Fexample.test%2Fgenerate_204");
  query.addQueryItem("timeout", "5000");
  const ControlApiAnswer alive =
      call("GET", ControlApiClient::proxyPath("de 1/a", "/delay"), query);
  EXPECT_EQ(alive.status, 200);
  EXPECT_EQ(alive.json()["delay"], 50);
  EXPECT_EQ(call("GET", ControlApiClient::proxyPath("nl", "/delay"), query).status, 504);
  EXPECT_EQ(call("GET", ControlApiClient::proxyPath("nowhere", "/delay"), query).status, 404);
  // An unencoded "/" makes two segments: no such proxy.
  EXPECT_EQ(call("GET", "/proxies/de 1/a/delay", query).status, 404);

  const Json entry = call("GET", ControlApiClient::proxyPath("de 1/a")).json();
  EXPECT_EQ(entry["history"].size(), 1u);
  const Json stats = engine.stats();
  EXPECT_EQ(stats["delay_tests"][0]["proxy"], "de 1/a");
  EXPECT_EQ(stats["delay_tests"][0]["url"], "https://example.test/generate_204");
  EXPECT_EQ(stats["delay_tests"][0]["timeout"], "5000");
}

// Only a selector accepts a choice, and only one of its own members. Each refused PUT must leave
// the earlier choice in place, which the last line checks: still "de 1/a" after three 400 answers.
TEST_F(StandinControlApiTest, PutChoosesASelectorsMemberOnly) {
  const QString qox = ControlApiClient::proxyPath("qox");
  EXPECT_EQ(call("PUT", qox, {}, Json{{"name", "de 1/a"}}).status, 204);
  EXPECT_EQ(call("GET", qox).json()["now"], "de 1/a");
  EXPECT_EQ(call("PUT", qox, {}, Json{{"name", "nl"}}).status, 400) << "not a member";
  EXPECT_EQ(call("PUT", qox, {}, Json{{"other", "auto"}}).status, 400);
  EXPECT_EQ(call("PUT", ControlApiClient::proxyPath("auto"), {}, Json{{"name", "nl"}}).status, 400)
      << "not a selector";
  EXPECT_EQ(call("GET", qox).json()["now"], "de 1/a");
}

TEST_F(StandinControlApiTest, EveryPathAsksForTheBearerSecret) {
  ControlApiClient wrong(scheduler, engine.port(), "not-the-secret");
  for (const QString path : {"/version", "/proxies", "/connections", "/proxies/qox",
                             "/proxies/qox/delay", "/qox_standin/stats"}) {
    const auto answer =
        runTask(wrong.call("GET", path, {}, std::nullopt, std::chrono::seconds(5)), &scheduler);
    EXPECT_EQ(answer.status, 401) << path.toStdString();
  }
  const auto put = runTask(
      wrong.call("PUT", "/proxies/qox", {}, Json{{"name", "de 1/a"}}, std::chrono::seconds(5)),
      &scheduler);
  EXPECT_EQ(put.status, 401);
  // Read with the right secret, this shows that the refused PUT changed nothing: qox is still on
  // its default.
  EXPECT_EQ(call("GET", "/proxies/qox").json()["now"], "auto");
}

}  // namespace
}  // namespace qox::testing
