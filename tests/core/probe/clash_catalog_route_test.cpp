// The catalog route against the stand-in engine's control API.
#include "core/probe/clash_catalog_route.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using namespace std::chrono_literals;
using core::ClashCatalogRoute;
using Json = nlohmann::ordered_json;

// The catalog selector as the profile build makes it: route.final first, then "qox-direct".
Json catalogRouteOutbounds(std::vector<std::string> catalogMembers = {"qox", "qox-direct"}) {
  // The members' order is the parameter that matters: the route has to find the tunnel by what is
  // not "qox-direct", so the tests can reverse the list or leave the tunnel out.
  return Json::array({
      {{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto", "de"}}},
      {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"de"}}},
      {{"type", "vless"}, {"tag", "de"}},
      {{"type", "direct"}, {"tag", "qox-direct"}},
      {{"type", "selector"}, {"tag", "qox-catalog"}, {"outbounds", catalogMembers}},
  });
}

// Asks the engine itself which member the selector uses, through a client separate from the route
// under test. Its GET goes to the same engine, so compare engine.requests() before calling this.
std::string catalogNow(StandinEngine& engine, FakeScheduler& scheduler) {
  core::ControlApiClient client(scheduler, engine.port(), engine.secret());
  const auto answer =
      runTask(client.call("GET", "/proxies/qox-catalog", {}, std::nullopt, 5s), &scheduler);
  return answer.json()["now"];
}

// The direct outbound has a fixed tag, so no GET is needed to learn the members first.
TEST(ClashCatalogRouteTest, DirectIsOnePutOfTheDirectOutbound) {
  StandinEngine engine(catalogRouteOutbounds());
  FakeScheduler scheduler;
  ClashCatalogRoute route(scheduler, engine.port(), engine.secret());

  EXPECT_TRUE(runTask(route.use(true), &scheduler));
  EXPECT_EQ(engine.requests(), std::vector<std::string>{"PUT /proxies/qox-catalog"});
  // The engine reports the selection in its output, which can arrive after the HTTP answer; hence
  // a wait and not a plain comparison.
  EXPECT_TRUE(engine.waitForOutput("standin: selected qox-catalog qox-direct\n"));
  EXPECT_EQ(catalogNow(engine, scheduler), "qox-direct");
}

// With {"qox-direct", "qox"} the first member is the wrong one: the route has to read the list,
// skip "qox-direct" and select "qox".
TEST(ClashCatalogRouteTest, TunnelIsTheFirstMemberOtherThanDirect) {
  StandinEngine engine(catalogRouteOutbounds({"qox-direct", "qox"}));
  FakeScheduler scheduler;
  ClashCatalogRoute route(scheduler, engine.port(), engine.secret());

  EXPECT_TRUE(runTask(route.use(false), &scheduler));
  // The GET must come first, since the tunnel's tag is known only from its answer.
  EXPECT_EQ(engine.requests(),
            (std::vector<std::string>{"GET /proxies/qox-catalog", "PUT /proxies/qox-catalog"}));
  EXPECT_EQ(catalogNow(engine, scheduler), "qox");
}

// One way for the route change to fail. The requests are the exact sequence expected, so a case
// also shows where the route gave up.
struct FailureCase {
  const char* name;
  Json outbounds;
  Json script;
  // Replaces the engine's secret with another string; the expected request list is then empty.
  bool wrongSecret;
  bool direct;
  std::vector<std::string> requests;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CatalogRouteFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Every failure in the table has to come back as plain false: use() must neither throw nor go on
// to later requests.
TEST_P(CatalogRouteFailureTest, ReadsAsFalse) {
  const FailureCase& c = GetParam();
  StandinEngine engine(c.outbounds, c.script);
  FakeScheduler scheduler;
  ClashCatalogRoute route(scheduler, engine.port(), c.wrongSecret ? "wrong" : engine.secret());
  EXPECT_FALSE(runTask(route.use(c.direct), &scheduler));
  EXPECT_EQ(engine.requests(), c.requests);
}

// With just "qox-direct" listed there is no tunnel to select, so the GET is not followed by a PUT;
// the same holds when the selector does not exist. A PUT answered with 200 is a failure too, so
// being a success code in general is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogRouteFailureTest,
    ::testing::Values(FailureCase{"OnlyDirectListed",
                                  catalogRouteOutbounds({"qox-direct"}),
                                  {},
                                  false,
                                  false,
                                  {"GET /proxies/qox-catalog"}},
                      FailureCase{"PutAnsweredWith200",
                                  catalogRouteOutbounds(),
                                  {{"routes", {{"PUT /proxies/qox-catalog", {{"status", 200}}}}}},
                                  false,
                                  true,
                                  {"PUT /proxies/qox-catalog"}},
                      FailureCase{"NoCatalogSelector",
                                  Json::array({{{"type", "direct"}, {"tag", "qox-direct"}}}),
                                  {},
                                  false,
                                  false,
                                  {"GET /proxies/qox-catalog"}},
                      FailureCase{"WrongSecret", catalogRouteOutbounds(), {}, true, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
  const char* name;
  bool direct;
  // Method and path in one string. It serves as the key in the engine's script and as part of the
  // "received" and "abandoned" lines it prints, so all three must keep the same form.
  std::string stalled;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class CatalogRouteStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(CatalogRouteStallTest, NoAnswerWithinThreeSecondsIsFalse) {
  const StallCase& c = GetParam();
  StandinEngine engine(catalogRouteOutbounds(), {{"routes", {{c.stalled, {{"stall", true}}}}}});
  FakeScheduler scheduler;
  ClashCatalogRoute route(scheduler, engine.port(), engine.secret());
  auto outcome = std::make_shared<detail::TaskOutcome<bool>>();
  auto running = detail::capture(route.use(c.direct), outcome);

  // The clock stands still until the engine holds the request, so the 3 s are measured with the
  // request already under way.
  ASSERT_TRUE(engine.waitForOutput("received " + c.stalled + "\n", &scheduler));
  scheduler.advance(2999ms);
  EXPECT_FALSE(runUntil([&] { return outcome->done; }, 50ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  EXPECT_FALSE(*outcome->value);
  // Returning false is not enough: the pending request must be dropped as well, or a late PUT
  // could still change the route after the caller was told it failed.
  EXPECT_TRUE(engine.waitForOutput(c.stalled + " abandoned\n")) << "the request was aborted";
}

// The PUT case needs direct = true. With false a GET would go out first, and the stalled request
// would not be the first one.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogRouteStallTest,
                         ::testing::Values(StallCase{"Get", false, "GET /proxies/qox-catalog"},
                                           StallCase{"Put", true, "PUT /proxies/qox-catalog"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qox::testing
