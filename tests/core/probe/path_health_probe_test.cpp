// The path-health probe over the exits probe (against the stand-in engine) and scripted
// transfers.
#include "core/probe/path_health_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "core/probe/bounded_http_transfer.h"
#include "core/probe/clash_exits_probe.h"
#include "tests/core/probe/scripted_http_server.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::testing {
namespace {

using namespace std::chrono_literals;
using core::ClashExitsProbe;
using core::ExitsVerdict;
using core::HealthTarget;
using core::PathHealth;
using core::PathHealthBudget;
using core::PathHealthProbe;
using core::PathHealthReport;
using core::TransferFailure;
using core::TransferOutcome;
using Json = nlohmann::ordered_json;

// Reports print only the host of a URL, so one.test, two.test and three.test tell the outcomes
// apart in the expected texts.
const QString kFirstUrl = QStringLiteral("https://one.test/generate_204");
const QString kSecondUrl = QStringLiteral("https://two.test/generate_204");
const QString kThirdUrl = QStringLiteral("https://three.test/generate_204");

// Each target expects status 204 and has a byte limit of 0, so an answer that carries a body does
// not count as a success.
std::vector<HealthTarget> targets(std::vector<QString> urls = {kFirstUrl, kSecondUrl}) {
  std::vector<HealthTarget> out;
  for (const QString& url : urls) out.push_back({url, 204, 0});
  return out;
}

// Transfers that succeed for the URLs marked so, each taking `latency` of virtual time.
struct FakeTransfers {
  explicit FakeTransfers(FakeScheduler& s) : scheduler(s) {}
  FakeScheduler& scheduler;
  // A URL missing here reads as false through operator[], so an unmarked URL ends as a timeout.
  std::map<QString, bool> ok;
  std::vector<QString> calls;
  Duration latency{0};
  int inFlight = 0;
  int maxInFlight = 0;
  bool throws = false;

  // The returned function holds a pointer to this object, so the object must outlive every probe
  // built with it. The coroutine is a static function taking that pointer as a parameter, which
  // keeps it in the coroutine frame instead of in a lambda's capture.
  PathHealthProbe::Transfer function() {
    return [this](HealthTarget target, PathHealthBudget budget) {
      return run(this, std::move(target), budget);
    };
  }

  static QCoro::Task<TransferOutcome> run(FakeTransfers* self, HealthTarget target,
                                          PathHealthBudget) {
    // Logged before the first suspension, so calls holds the order in which transfers started, not
    // the order in which they ended.
    self->calls.push_back(target.url);
    // The count goes up before the comparison: with one transfer asleep, a second one raises
    // inFlight from 1 to 2 and maxInFlight becomes 2.
    self->maxInFlight = std::max(self->maxInFlight, ++self->inFlight);
    if (self->latency > Duration{0}) co_await self->scheduler.sleep(self->latency);
    // Lowered before the throw below, so a failing transfer does not stay counted as running.
    --self->inFlight;
    if (self->throws) throw std::runtime_error("resolver gone");
    if (self->ok[target.url]) co_return TransferOutcome{target, std::nullopt, 204, 0, {}};
    co_return TransferOutcome{target, TransferFailure::timeout, std::nullopt, 0, {}};
  }
};

// qox -> auto -> L, M a member nobody uses; "qox-direct" the direct way.
const Json kOutbounds = Json::parse(R"([
  {"type":"selector","tag":"qox","outbounds":["auto","L","M"],"default":"auto"},
  {"type":"urltest","tag":"auto","outbounds":["L","M"]},
  {"type":"vless","tag":"L"},
  {"type":"hysteria2","tag":"M"},
  {"type":"direct","tag":"qox-direct"}
])");

class PathHealthProbeTest : public ::testing::Test {
 protected:
  // Must run before probe() or check(), because probe() dereferences exits. The engine comes
  // first, since its port is known only once its constructor has seen it listening.
  void start(Json script = Json::object()) {
    engine = std::make_unique<StandinEngine>(kOutbounds, std::move(script));
    exits =
        std::make_unique<ClashExitsProbe>(scheduler, engine->port(), engine->secret(), 5s, true);
  }
  // The probe gets two target lists. The fixed targets() serve to prove the route, while checked
  // holds the transfers that decide the health; passing {} empties only the second list.
  PathHealthProbe probe(std::vector<HealthTarget> checked = targets()) {
    return PathHealthProbe(*exits, targets(), fakes.function(), std::move(checked),
                           PathHealthBudget{}, scheduler.clock());
  }
  PathHealthReport check(PathHealthProbe& probe, const std::string& tag) {
    return runTask(probe.check(tag), &scheduler);
  }

  FakeScheduler scheduler;
  // Declared after scheduler, whose reference it keeps. Likewise exits follows engine, so it is
  // destroyed before the engine it talks to.
  FakeTransfers fakes{scheduler};
  std::unique_ptr<StandinEngine> engine;
  std::unique_ptr<ClashExitsProbe> exits;
};

// The flags one and two say whether the transfer for the first and for the second URL succeeds.
struct HealthCase {
  const char* name;
  bool one, two;
  PathHealth health;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class TransferHealthTest : public PathHealthProbeTest,
                           public ::testing::WithParamInterface<HealthCase> {};

// M hangs below qox, but qox currently uses auto, so no route can be proved and a delay test has
// to show M alive before the transfers run. M answers, so the direct way is not tried and the
// engine records a single delay test.
TEST_P(TransferHealthTest, AliveExitsAreJudgedByTheTransfers) {
  const HealthCase& c = GetParam();
  start();
  fakes.ok = {{kFirstUrl, c.one}, {kSecondUrl, c.two}};
  auto health = probe();
  const PathHealthReport report = check(health, "M");  // no selector uses M: inspection first

  EXPECT_EQ(report.health, c.health);
  EXPECT_EQ(report.exits, ExitsVerdict::alive);
  EXPECT_EQ(report.routedThrough, "M");
  EXPECT_EQ(report.selector, "M");
  EXPECT_FALSE(report.directAnswered);
  EXPECT_EQ(report.checkedAt, scheduler.now());
  ASSERT_EQ(report.outcomes.size(), 2u);
  EXPECT_EQ(report.outcomes[0].target.url, kFirstUrl);
  EXPECT_EQ(report.outcomes[1].target.url, kSecondUrl);
  EXPECT_EQ(engine->delayTests(), std::vector<std::string>{"M"});
}

// The share of successful transfers sets the health: two of two is healthy, one of two degraded,
// none of two unreachable, although the exit itself answered its delay test each time.
INSTANTIATE_TEST_SUITE_P(Cases, TransferHealthTest,
                         ::testing::Values(HealthCase{"BothOk", true, true, PathHealth::healthy},
                                           HealthCase{"OneOk", false, true, PathHealth::degraded},
                                           HealthCase{"NoneOk", false, false,
                                                      PathHealth::unreachable}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VerdictCase {
  const char* name;
  Json script;
  ExitsVerdict verdict;
  PathHealth health;
  bool directAnswered;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictHealthTest : public PathHealthProbeTest,
                          public ::testing::WithParamInterface<VerdictCase> {};

// Only an alive verdict leads to transfers. The script decides how the engine answers delay tests
// for M and for qox-direct, and with any other verdict both the outcome list and the call log stay
// empty.
TEST_P(VerdictHealthTest, OtherVerdictsRunNoTransfer) {
  const VerdictCase& c = GetParam();
  start(c.script);
  auto health = probe();
  const PathHealthReport report = check(health, "M");
  EXPECT_EQ(report.exits, c.verdict);
  EXPECT_EQ(report.health, c.health);
  EXPECT_EQ(report.directAnswered, c.directAnswered);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_TRUE(fakes.calls.empty());
}

// With M dead and the direct way answering, the verdict is allDead and the health unreachable.
// With both dead the verdict is unreachable but the health only unknown, as nothing then sets a
// dead exit apart from a dead network. A 404 for M proves neither, so verdict and health are both
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictHealthTest,
    ::testing::Values(VerdictCase{"AllDead",
                                  {{"delay_answers", {{"M", kDeadExitDelays}}}},
                                  ExitsVerdict::allDead,
                                  PathHealth::unreachable,
                                  true},
                      VerdictCase{"Unreachable",
                                  {{"delay_answers",
                                    {{"M", kDeadExitDelays}, {"qox-direct", kDeadExitDelays}}}},
                                  ExitsVerdict::unreachable,
                                  PathHealth::unknown,
                                  false},
                      VerdictCase{"Unknown",
                                  {{"delay_answers", {{"M", Json::parse(R"([{"status":404}])")}}}},
                                  ExitsVerdict::unknown,
                                  PathHealth::unknown,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// One successful transfer through the selector's current route proves the exits alive, so no delay
// test is needed. Here the first URL times out and the second succeeds: the route counts as
// proved, yet one success in two gives degraded.
TEST_F(PathHealthProbeTest, ARouteProofDecidesWithoutDelayTests) {
  start();
  fakes.ok = {{kFirstUrl, false}, {kSecondUrl, true}};
  auto health = probe();
  const PathHealthReport report = check(health, "auto");  // qox uses auto, auto uses L

  EXPECT_EQ(report.health, PathHealth::degraded);
  EXPECT_EQ(report.exits, ExitsVerdict::alive);
  EXPECT_EQ(report.routedThrough, "L");
  EXPECT_FALSE(report.directAnswered);
  EXPECT_EQ(report.outcomes.size(), 2u);
  EXPECT_TRUE(engine->delayTests().empty());
  EXPECT_EQ(report.text(),
            "degraded (exits alive via L; one.test: timeout 0B, two.test: ok 204 0B)");
}

// No URL is marked ok, so both proof transfers fail and the probe turns to delay tests. L answers,
// which makes the exits alive, and the two checked transfers then run and fail as well: four calls
// in all. M is not delay-tested because L already answered.
TEST_F(PathHealthProbeTest, AFailedRouteProofFallsBackToTheInspection) {
  start();
  auto health = probe();
  const PathHealthReport report = check(health, "auto");

  EXPECT_EQ(report.health, PathHealth::unreachable);
  EXPECT_EQ(report.exits, ExitsVerdict::alive);
  EXPECT_EQ(fakes.calls, (std::vector<QString>{kFirstUrl, kSecondUrl, kFirstUrl, kSecondUrl}));
  EXPECT_EQ(engine->delayTests(), std::vector<std::string>{"L"}) << "the routed leaf first";
}

// With nothing to check, the first URL's success settles the verdict and the second URL is not
// tried. The health stays unknown because no transfer judged it.
TEST_F(PathHealthProbeTest, TheNoTransferProbeStopsAtTheFirstRouteProof) {
  start();
  fakes.ok = {{kFirstUrl, true}, {kSecondUrl, true}};
  auto health = probe({});
  const PathHealthReport report = check(health, "auto");

  EXPECT_EQ(fakes.calls, std::vector<QString>{kFirstUrl});
  EXPECT_EQ(report.health, PathHealth::unknown);
  EXPECT_EQ(report.exits, ExitsVerdict::alive);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_TRUE(engine->delayTests().empty());

  // Without a selector using the tag the inspection answers, and still no transfer runs.
  const PathHealthReport unrouted = check(health, "M");
  EXPECT_EQ(unrouted.health, PathHealth::unknown);
  EXPECT_EQ(unrouted.exits, ExitsVerdict::alive);
  EXPECT_TRUE(unrouted.outcomes.empty());
  // Still the one call from the first check, as fakes keeps its log across both checks.
  EXPECT_EQ(fakes.calls.size(), 1u);
}

// The empty proof list leaves only the three checked transfers, and the latency of one second
// keeps them in flight long enough to overlap.
TEST_F(PathHealthProbeTest, AtMostTwoTransfersAtOnceAndOutcomesInTargetOrder) {
  start();
  fakes.latency = 1s;
  fakes.ok = {{kFirstUrl, true}, {kThirdUrl, true}};
  PathHealthProbe health(*exits, {}, fakes.function(), targets({kFirstUrl, kSecondUrl, kThirdUrl}),
                         PathHealthBudget{}, scheduler.clock());
  // The task is started without waiting for it, because the test itself has to move the virtual
  // clock while transfers sleep. Both running and outcome must live until the task is done.
  auto outcome = std::make_shared<detail::TaskOutcome<PathHealthReport>>();
  auto running = detail::capture(health.check("M"), outcome);
  // Each turn waits until a transfer is in flight or the task has ended, then lets one second
  // pass. Two transfers at a time need two such steps for three targets; the bound of 20 turns
  // keeps a stuck task from looping forever.
  for (int i = 0; i < 20 && !outcome->done; ++i) {
    runUntil([&] { return outcome->done || fakes.inFlight > 0; }, 5s, &scheduler);
    scheduler.advance(1s);
  }
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  // Exactly 2 shows both sides of the rule: 1 would mean the transfers ran one after another, 3
  // that nothing held the third back.
  EXPECT_EQ(fakes.maxInFlight, 2);
  const auto& outcomes = outcome->value->outcomes;
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].target.url, kFirstUrl);
  EXPECT_EQ(outcomes[1].target.url, kSecondUrl);
  EXPECT_EQ(outcomes[2].target.url, kThirdUrl);
  EXPECT_EQ(outcome->value->health, PathHealth::degraded);
}

// An exception from the transfer function does not escape check(). It becomes an error outcome
// with the exception's message as its detail, and counts as a failed transfer for the health.
TEST_F(PathHealthProbeTest, ATransferThatThrowsIsAnErrorOutcome) {
  start();
  fakes.throws = true;
  auto health = probe();
  const PathHealthReport report = check(health, "M");
  ASSERT_EQ(report.outcomes.size(), 2u);
  EXPECT_EQ(report.outcomes[0].failure, TransferFailure::error);
  EXPECT_EQ(report.outcomes[0].detail, "resolver gone");
  EXPECT_EQ(report.health, PathHealth::unreachable);
}

// When the proxy list answers 500, the probe can neither find a route nor name an exit, so the
// report has no "via" part and no transfer starts.
TEST_F(PathHealthProbeTest, WithTheEngineDownTheReportIsUnknown) {
  start(Json{{"routes", {{"GET /proxies", {{"status", 500}}}}}});
  auto health = probe();
  const PathHealthReport report = check(health, "auto");
  EXPECT_EQ(report.text(), "unknown (exits unknown)");
  EXPECT_TRUE(fakes.calls.empty());
}

TEST_F(PathHealthProbeTest, RealTransfersThroughTheBoundedClient) {
  start();
  ScriptedHttpServer server;
  // The heads end after their last header line; the server adds the blank line that closes them.
  server.script("/generate_204", {"HTTP/1.1 204 No Content\r\n", ""});
  server.script("/portal", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "hi"});
  core::BoundedHttpTransfer transfer(scheduler);
  const std::vector<HealthTarget> checked = {{server.url("/generate_204"), 204, 0},
                                             {server.url("/portal"), 204, 0}};
  // The lambda holds transfer by reference, so transfer is declared before health and closed only
  // after the check has returned.
  PathHealthProbe health(
      *exits, checked,
      [&transfer](HealthTarget target, PathHealthBudget budget) {
        return transfer.call(std::move(target), budget);
      },
      checked, PathHealthBudget{}, scheduler.clock());

  const PathHealthReport report = check(health, "auto");
  // Both targets share a host, so only the status tells them apart. The portal's 200 is not the
  // expected 204 and fails as a status outcome with 0 bytes counted, which makes one success in
  // two: degraded.
  EXPECT_EQ(report.text(),
            "degraded (exits alive via L; 127.0.0.1: ok 204 0B, 127.0.0.1: status 200 0B)");
  transfer.close();
}

}  // namespace
}  // namespace qox::testing
