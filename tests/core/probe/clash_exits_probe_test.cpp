// The exits probe against the stand-in engine's control API.
#include "core/probe/clash_exits_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <QHostAddress>
#include <QTcpServer>

#include "core/probe/exit_probe_urls.h"
#include "tests/core/probe/standin_engine.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

// GCC 12 takes the optional inside the table's aggregates for uninitialised when optimising (a
// known false positive of its -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qox::testing {
namespace {

using namespace std::chrono_literals;
using core::ClashExitsProbe;
using core::ExitsInspection;
using core::ExitsVerdict;
using Json = nlohmann::ordered_json;

Json leaf(const std::string& tag) { return Json{{"type", "vless"}, {"tag", tag}}; }

// The members' order counts: unless a script sets "now", the tests expect a group to use its first
// member.
Json group(const std::string& type, const std::string& tag, std::vector<std::string> members) {
  return Json{{"type", type}, {"tag", tag}, {"outbounds", members}};
}

// The outbound the probe compares with when every exit has failed: if it answers, the exits are at
// fault; if it fails too, the network is.
Json direct() { return Json{{"type", "direct"}, {"tag", "qox-direct"}}; }

// std::count returns a signed number; the cast lets the result be compared with unsigned literals
// without a warning.
std::size_t count(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

// Twenty members are enough to fill eight workers twice and leave four over. All are dead except
// m10, which sits in the second round, so the test sees the cap at work and then the early stop.
TEST(ClashExitsProbeTest, AtMostEightDelayTestsInFlightAndNoneStartedAfterAnAnswer) {
  std::vector<std::string> members;
  Json outbounds = Json::array();
  Json answers = Json::object();
  for (int i = 0; i < 20; ++i) {
    members.push_back("m" + std::to_string(i));
    outbounds.push_back(leaf(members.back()));
    answers[members.back()] = kDeadExitDelays;
  }
  // m10 answers quickly, while the tests started beside it are still running.
  answers["m10"] = Json::parse(R"([{"status":200,"delay":30,"latency_ms":20}])");
  // The group goes in front once all its members are known. Its tag is the one inspected below.
  outbounds.insert(outbounds.begin(), group("urltest", "auto", members));
  // Unless an answer sets its own latency, a delay test takes 300 ms. That is long enough for the
  // eight of a round to overlap, and for m10's 20 ms to beat its neighbours.
  StandinEngine engine(outbounds, {{"delay_answers", answers}, {"delay_latency_ms", 300}});
  FakeScheduler scheduler;
  // The last two arguments are the delay test's time-out and whether the routed leaf is tested
  // first and alone.
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 5s, false);

  const ExitsInspection inspection = runTask(probe.inspect("auto"), &scheduler);

  // One answering member makes the group alive, although the routed leaf reported next, m0, is
  // dead: the verdict speaks for the group and not for the current exit.
  EXPECT_EQ(inspection.verdict, ExitsVerdict::alive);
  EXPECT_EQ(inspection.routedLeaf, "m0") << "the group's current member";
  // Equality checks two things: never more than eight at once, and eight really reached, so the
  // workers do run in parallel.
  EXPECT_EQ(engine.maxDelaysInFlight(), 8);
  const auto tests = engine.delayTests();
  // Both URLs of m0..m7, then the second round: m10 answers while the tests started beside it
  // still run, and no worker starts another test (a worker that reached the stop flag before
  // taking its member tests nothing at all).
  for (int i = 0; i < 8; ++i) EXPECT_EQ(count(tests, members[i]), 2u) << members[i];
  // Its first URL answered, so the second is not tried.
  EXPECT_EQ(count(tests, "m10"), 1u);
  for (int i = 8; i < 16; ++i) EXPECT_LE(count(tests, members[i]), 1u) << members[i];
  for (int i = 16; i < 20; ++i) EXPECT_EQ(count(tests, members[i]), 0u) << members[i];
  // The upper bound is 8 members with 2 URLs each, 16, plus at most one test for each of m8 to
  // m15, 8 more.
  EXPECT_LE(tests.size(), 24u);
}

// The tag holds a slash, a space, "?" and "&". Unless they are percent-encoded, the slash would
// split the path and "?" would begin the query, and the engine would look up another proxy.
TEST(ClashExitsProbeTest, DelayTestsNameTheTagAsOneSegmentWithTheCheckUrlAndTimeout) {
  StandinEngine engine(Json::array({leaf("de/1 ?&x"), direct()}));
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 15s, false);

  const ExitsInspection inspection = runTask(probe.inspect("de/1 ?&x"), &scheduler);

  EXPECT_EQ(inspection, (ExitsInspection{ExitsVerdict::alive, "de/1 ?&x", false}));
  const Json tests = engine.stats()["delay_tests"];
  // Fatal, because the lines below index the first entry.
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0]["proxy"], "de/1 ?&x");
  EXPECT_EQ(tests[0]["url"], core::exitProbeUrls().front().toStdString());
  // The 15 s time-out travels as a query parameter in milliseconds, hence the text "15000".
  EXPECT_EQ(tests[0]["timeout"], "15000");
}

struct InspectCase {
  const char* name;
  Json outbounds;
  Json script;
  std::string tag;
  // True tests the current exit before the others; when it answers, nothing else is tested.
  bool routedFirst;
  ExitsInspection expected;
  // The proxies tested. Parallel workers test in any order; with routedFirst the routed leaf
  // is tested first and alone.
  std::vector<std::string> delayTests;
};
void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

// Gives two test lists a common order so that parallel runs compare equal, while repeats are kept
// and so the number of tests per leaf still counts. With firstAlone the first entry stays in
// place: {"c", "c", "a", "b"} becomes {"c", "a", "b", "c"}. The empty check is needed because
// begin() + 1 would lie past the end.
std::vector<std::string> inAnyOrder(std::vector<std::string> tests, bool firstAlone) {
  if (!tests.empty()) std::sort(tests.begin() + (firstAlone ? 1 : 0), tests.end());
  return tests;
}

class InspectTest : public ::testing::TestWithParam<InspectCase> {};

TEST_P(InspectTest, GivesTheVerdictFromTheDelayTests) {
  const InspectCase& c = GetParam();
  StandinEngine engine(c.outbounds, c.script);
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 5s, c.routedFirst);

  EXPECT_EQ(runTask(probe.inspect(c.tag), &scheduler), c.expected);
  // The expected list goes through the same ordering, so the table can be written in whichever
  // order reads best.
  EXPECT_EQ(inAnyOrder(engine.delayTests(), c.routedFirst),
            inAnyOrder(c.delayTests, c.routedFirst));
}

const Json kThree = Json::array(
    {group("urltest", "auto", {"a", "b", "c"}), leaf("a"), leaf("b"), leaf("c"), direct()});
const Json kThreeWithoutDirect =
    Json::array({group("urltest", "auto", {"a", "b", "c"}), leaf("a"), leaf("b"), leaf("c")});

// Every exit fails; the argument decides how the direct outbound answers. By default it is dead as
// well. Inside this function the parameter hides the helper direct().
Json allDead(Json direct = kDeadExitDelays) {
  return {{"delay_answers",
           {{"a", kDeadExitDelays},
            {"b", kDeadExitDelays},
            {"c", kDeadExitDelays},
            {"qox-direct", direct}}}};
}

// A leaf is dead only after both URLs failed, so it shows up twice; one that answers shows up
// once. A refused test (401 for b) says nothing about the exit: the verdict becomes unknown, b
// gets no second URL and the direct way is not asked. A delay of 0 counts as no answer even with
// status 200. When all are dead, qox-direct decides between allDead and unreachable, and without
// such an outbound the verdict is allDead.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectTest,
    ::testing::Values(
        InspectCase{"ProxiesRefused",
                    kThree,
                    {{"routes", {{"GET /proxies", {{"status", 401}}}}}},
                    "auto",
                    false,
                    {ExitsVerdict::unknown, std::nullopt, false},
                    {}},
        InspectCase{"DelayTestRefusedForOneLeaf",
                    kThree,
                    {{"delay_answers",
                      {{"a", kDeadExitDelays},
                       {"b", Json::parse(R"([{"status":401}])")},
                       {"c", kDeadExitDelays}}}},
                    "auto",
                    false,
                    {ExitsVerdict::unknown, "a", false},
                    {"a", "b", "c", "a", "c"}},
        InspectCase{"AllDeadWhileTheDirectWayAnswers",
                    kThree,
                    allDead(Json::parse(R"([{"status":200,"delay":12}])")),
                    "auto",
                    false,
                    {ExitsVerdict::allDead, "a", true},
                    {"a", "b", "c", "a", "b", "c", "qox-direct"}},
        InspectCase{"UnreachableWhenTheDirectWayFailsToo",
                    kThree,
                    allDead(),
                    "auto",
                    false,
                    {ExitsVerdict::unreachable, "a", false},
                    {"a", "b", "c", "a", "b", "c", "qox-direct", "qox-direct"}},
        InspectCase{"AllDeadWithoutADirectOutbound",
                    kThreeWithoutDirect,
                    allDead(),
                    "auto",
                    false,
                    {ExitsVerdict::allDead, "a", false},
                    {"a", "b", "c", "a", "b", "c"}},
        InspectCase{"ADelayOfZeroTriesTheSecondUrl",
                    Json::array({leaf("a")}),
                    {{"delay_answers", {{"a", Json::parse(R"([{"status":200,"delay":0},
                                                                {"status":200,"delay":12}])")}}}},
                    "a",
                    false,
                    {ExitsVerdict::alive, "a", false},
                    {"a", "a"}},
        InspectCase{
            "ALeafTagTestsItself", kThree, {}, "b", true, {ExitsVerdict::alive, "b", false}, {"b"}},
        InspectCase{"AnUnknownTag", kThree, {}, "nowhere", false, {}, {}},
        InspectCase{"RoutedFirstTestsTheCurrentExitAlone",
                    kThree,
                    {{"now", {{"auto", "c"}}}},
                    "auto",
                    true,
                    {ExitsVerdict::alive, "c", false},
                    {"c"}},
        InspectCase{"RoutedFirstThenTheRest",
                    kThree,
                    {{"now", {{"auto", "c"}}}, {"delay_answers", {{"c", kDeadExitDelays}}}},
                    "auto",
                    true,
                    {ExitsVerdict::alive, "c", false},
                    {"c", "c", "a", "b"}},
        InspectCase{"WithoutRoutedFirstTheMembersInOrder",
                    kThree,
                    {{"now", {{"auto", "c"}}}},
                    "auto",
                    false,
                    {ExitsVerdict::alive, "c", false},
                    {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe waits 2 s longer than the 5 s it gives the delay test, so the limit is 7 s: still
// pending at 6999 ms, over at 7000 ms.
TEST(ClashExitsProbeTest, AStalledDelayTestGivesUnknownAfterTheTimeoutAndTwoSeconds) {
  StandinEngine engine(Json::array({leaf("a"), direct()}),
                       {{"delay_answers", {{"a", Json::parse(R"([{"stall":true}])")}}}});
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 5s, false);
  auto outcome = std::make_shared<detail::TaskOutcome<ExitsInspection>>();
  auto running = detail::capture(probe.inspect("a"), outcome);

  // Time may move only after the engine has the delay test, since the GET that reads the proxies
  // comes first and has a wait of its own.
  ASSERT_TRUE(engine.waitForOutput("received GET /proxies/a/delay", &scheduler));
  scheduler.advance(6999ms);
  EXPECT_FALSE(runUntil([&] { return outcome->done; }, 100ms, &scheduler));
  scheduler.advance(1ms);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  // The whole inspection is compared, not just its verdict: a test without an answer must not be
  // taken for a dead exit.
  EXPECT_EQ(*outcome->value, ExitsInspection::unknownInspection());
}

// Groups for the current-member questions: qox -> auto -> L.
const Json kChain =
    Json::array({group("selector", "qox", {"auto", "L", "M"}), group("urltest", "auto", {"L", "M"}),
                 leaf("L"), leaf("M"), direct()});

// From qox the links run qox, auto, L, and the last one is the answer. A tag that is no group has
// no current member, so asking for L gives nothing, just like a tag that does not exist.
TEST(ClashExitsProbeTest, CurrentLeafFollowsNowLinksButALeafDoesNotAnswerItself) {
  StandinEngine engine(kChain, {{"now", {{"auto", "L"}}}});
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 5s, false);

  EXPECT_EQ(runTask(probe.currentLeaf("qox"), &scheduler), "L");
  EXPECT_EQ(runTask(probe.currentLeaf("auto"), &scheduler), "L");
  EXPECT_EQ(runTask(probe.currentLeaf("L"), &scheduler), std::nullopt);
  EXPECT_EQ(runTask(probe.currentLeaf("nowhere"), &scheduler), std::nullopt);
  // The route reading, by contrast, lets a leaf answer itself.
  EXPECT_EQ(runTask(probe.inspect("L"), &scheduler).routedLeaf, "L");

  // An empty "now" is a group that has not chosen yet. The chain then ends without a leaf, and the
  // result is nothing and not "auto".
  StandinEngine unsettled(kChain, {{"now", {{"auto", ""}}}});
  ClashExitsProbe second(scheduler, unsettled.port(), unsettled.secret(), 5s, false);
  EXPECT_EQ(runTask(second.currentLeaf("qox"), &scheduler), std::nullopt);
}

// Both selectors list "t" and b-sel even uses it, but a-sel comes first and uses "x". The search
// stops at a-sel, so "t" counts as not carried, while "x" is.
TEST(ClashExitsProbeTest, CarryingAsksOnlyTheFirstSelectorListingTheTag) {
  const Json outbounds = Json::array({group("selector", "a-sel", {"x", "t"}),
                                      group("selector", "b-sel", {"t"}), leaf("x"), leaf("t")});
  StandinEngine engine(outbounds, {{"now", {{"a-sel", "x"}, {"b-sel", "t"}}}});
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 5s, true);
  EXPECT_EQ(runTask(probe.carrying("t"), &scheduler), std::nullopt);
  EXPECT_EQ(runTask(probe.carrying("x"), &scheduler), "x");

  StandinEngine chain(kChain, {{"now", {{"auto", "M"}}}});
  ClashExitsProbe chained(scheduler, chain.port(), chain.secret(), 5s, true);
  // The selector qox is on "auto", so that tag is carried and the answer is the leaf behind it, M.
  EXPECT_EQ(runTask(chained.carrying("auto"), &scheduler), "M");
  // The selector lists L as well but is on "auto", so L is not carried.
  EXPECT_EQ(runTask(chained.carrying("L"), &scheduler), std::nullopt);
  // These questions are answered from the engine's state alone and must not cost a delay test.
  EXPECT_TRUE(chain.delayTests().empty());
}

// Returns the selector's own choice without following it: "auto" comes back as "auto", not as the
// leaf L behind it. If no selector offers "auto" there is no answer, even though the group itself
// exists.
TEST(ClashExitsProbeTest, SelectedBesideIsWhatTheSelectorOfferingAutoUses) {
  FakeScheduler scheduler;
  StandinEngine onAuto(kChain);
  ClashExitsProbe first(scheduler, onAuto.port(), onAuto.secret(), 5s, false);
  EXPECT_EQ(runTask(first.selectedBeside(), &scheduler), "auto");

  StandinEngine onLeaf(kChain, {{"now", {{"qox", "M"}}}});
  ClashExitsProbe second(scheduler, onLeaf.port(), onLeaf.secret(), 5s, false);
  EXPECT_EQ(runTask(second.selectedBeside(), &scheduler), "M");

  StandinEngine noSelector(Json::array({group("urltest", "auto", {"L"}), leaf("L")}));
  ClashExitsProbe third(scheduler, noSelector.port(), noSelector.secret(), 5s, false);
  EXPECT_EQ(runTask(third.selectedBeside(), &scheduler), std::nullopt);
}

// A loopback port nothing listens on.
int closedPort() {
  QTcpServer server;
  // Not ASSERT_TRUE, which returns without a value and so compiles only in void functions.
  EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
  const int port = server.serverPort();
  server.close();
  return port;
}

TEST(ClashExitsProbeTest, SettleStopsAtOnceWhenAutoUsesAnExitOrTheApiIsDown) {
  FakeScheduler scheduler;
  StandinEngine settled(kChain);
  ClashExitsProbe probe(scheduler, settled.port(), settled.secret(), 15s, false);
  runTask(probe.settle(), &scheduler);
  // One look is enough: auto already uses L, so neither a second poll nor a delay test follows.
  EXPECT_EQ(settled.requests(), std::vector<std::string>{"GET /proxies"});

  ClashExitsProbe down(scheduler, closedPort(), "secret", 15s, false);
  runTask(down.settle(), &scheduler);  // one refused GET, and no wait
  // The fake clock has not moved, so settle() came back without needing a delay.
  EXPECT_EQ(scheduler.elapsed(), Duration{0});
  // Both probes share this scheduler and each made one GET, hence two timers; a sleep before a
  // retry would have added a third.
  EXPECT_EQ(scheduler.timersMade(), 2u) << "one time-out per GET, no sleep";
}

// The group has no exit yet, but its first member L has a measured delay. One delay test of L
// follows at once, without sleeping or polling again.
TEST(ClashExitsProbeTest, SettleRunsOneDelayTestOfTheFirstMemberOnceItHasHistory) {
  StandinEngine engine(
      kChain, {{"now", {{"auto", ""}}}, {"history", {{"L", Json::parse(R"([{"delay":40}])")}}}});
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 15s, false);
  runTask(probe.settle(), &scheduler);
  EXPECT_EQ(engine.requests(), (std::vector<std::string>{"GET /proxies", "GET /proxies/L/delay"}));
  EXPECT_EQ(engine.stats()["delay_tests"][0]["url"], core::exitProbeUrls().front().toStdString());
}

// Without an exit or a history settle() polls, sleeps 300 ms and polls again. After the 51st poll
// it gives up, so there are 50 sleeps, 15 s in all.
TEST(ClashExitsProbeTest, SettlePollsFiftyOneTimesWhileTheGroupHasNoExitNorHistory) {
  StandinEngine engine(kChain, {{"now", {{"auto", ""}}}});
  FakeScheduler scheduler;
  ClashExitsProbe probe(scheduler, engine.port(), engine.secret(), 15s, false);
  auto outcome = std::make_shared<detail::TaskOutcome<void>>();
  auto running = detail::capture(probe.settle(), outcome);

  // Counts finished polls by their lines in the engine's output. Each search resumes one character
  // after the last match, otherwise it would find the same line for ever.
  const auto polls = [&] {
    const std::string out = engine.output();
    std::size_t n = 0;
    for (auto at = out.find("standin: GET /proxies 200\n"); at != std::string::npos;
         at = out.find("standin: GET /proxies 200\n", at + 1)) {
      ++n;
    }
    return n;
  };
  // Each round makes the GET's time-out timer, then the 300 ms sleep.
  for (std::size_t round = 1; round < 51; ++round) {
    // Two timers per round means the sleep has been set up. Advancing before that would move the
    // clock past nothing, and the sleep started afterwards would never end.
    ASSERT_TRUE(runUntil([&] { return polls() == round && scheduler.timersMade() == 2 * round; },
                         5s, &scheduler))
        << round;
    // Fatal: once settle() has ended, no further poll comes and each later round would use up its
    // full 5 s.
    ASSERT_FALSE(outcome->done) << round;
    scheduler.advance(300ms);
  }
  // No advance follows the 50th, so the last poll must end settle() without another sleep.
  ASSERT_TRUE(runUntil([&] { return outcome->done; }, 5s, &scheduler));
  // The stand-in logs a request after answering it: its last line may still be on its way.
  EXPECT_TRUE(runUntil([&] { return polls() >= 51u; }, 5s, &scheduler));
  // The wait above accepts 51 or more; this line rules out a poll too many.
  EXPECT_EQ(polls(), 51u);
  // Giving up must not fall back on testing a member that has no history.
  EXPECT_TRUE(engine.delayTests().empty());
}

}  // namespace
}  // namespace qox::testing
