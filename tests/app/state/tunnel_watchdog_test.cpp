/*
 * Checks when the watchdog judges a connected tunnel, when it holds it and what ends a hold. Probe
 * verdicts are scripted per tag and virtual time runs the 30 s ticks, except where a test cancels
 * the ticking and asks for checks itself. Outcomes are read from the journal lines, the probe
 * times and the notices. Times are counted from the connection: the first 60 s are a grace without
 * probes, and a hold needs a second sign of failure after that. The later tests let the world
 * change while a probe, a confirmation or a notice is still under way.
 */
#include "app/supervision/tunnel_watchdog.h"
#include "app/prefs/prefs_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_holding_notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/state/watchdog_fixture.h"

namespace qox::app::testing {
namespace {

using core::ExitsVerdict;
using core::PathHealth;
using core::TunnelState;
using core::TunnelStatus;
using namespace std::chrono_literals;

using Times = std::vector<core::Duration>;
using Lines = std::vector<std::string>;

class TunnelWatchdogTest : public WatchdogFixture {};

TEST_F(TunnelWatchdogTest, NothingAnswersFromTheStartHoldsAfterTheGraceAndThirtySeconds) {
  makeWatchdog();
  connect();
  const auto t = now();
  standing("auto", kUnreachable);

  // The tick at 30 s runs but falls inside the 60 s grace, so it leaves neither a probe nor a
  // journal line.
  advance(30s);
  EXPECT_TRUE(probes.empty()) << "inside the grace nothing is probed";
  EXPECT_TRUE(watchdogLines().empty());

  advance(30s);
  EXPECT_EQ(watchdogLines(), Lines({"info: watchdog: unconfirmed"}));
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());

  // The second unreachable verdict comes exactly 30 s after the first, which is enough to hold.
  advance(30s);
  EXPECT_EQ(watchdogLines(),
            Lines({"info: watchdog: unconfirmed",
                   "warn: watchdog: neither exits nor direct answer for 30 s, holding the tunnel",
                   "info: watchdog: holding"}));
  EXPECT_TRUE(watchdogHoldingProvider(c()).holding());
  EXPECT_EQ(notices(), Lines({"show: " + std::string(kNoConnection)}));
  ASSERT_EQ(runnerCalls.size(), 1u);
  const auto arguments = runnerCalls[0].arguments.toMap();
  EXPECT_EQ(arguments.value("body").toString(),
            "The VPN stays on. The connection comes back by itself once the network or the "
            "server is available.");
  EXPECT_EQ(arguments.value("action").toString(), "Turn VPN off");
  EXPECT_EQ(probeTimes("auto"), Times({t + 60s, t + 90s}));
  EXPECT_EQ(watchdog->lastOutcome(), WatchdogOutcome::holding);
}

TEST_F(TunnelWatchdogTest, AHeldTunnelIsProbedAfter30s60s120sThenEvery300sWithProofs) {
  makeWatchdog();
  connect();
  const auto t = now();
  standing("auto", kUnreachable);
  advance(15min);

  // The hold starts at 90 s. Its probes follow after 30, 60 and 120 s, at 120, 180 and 300 s, and
  // then 300 s apart at 600 and 900 s.
  EXPECT_EQ(probeTimes("auto"),
            Times({t + 60s, t + 90s, t + 120s, t + 180s, t + 300s, t + 600s, t + 900s}));
  for (const auto& p : probes) {
    if (p.at > t + 90s) {
      EXPECT_TRUE(p.transfer) << "a held probe proves the path";
    }
  }
  EXPECT_EQ(notices().size(), 1u) << "the notice is shown once";
  EXPECT_EQ(
      watchdogCount("warn: watchdog: neither exits nor direct answer for 30 s, holding the tunnel"),
      1);
  // Every tick of the hold is journaled, skipped or probed.
  EXPECT_EQ(watchdogCount("info: watchdog: holding"), (15 * 60 - 90) / 30 + 1);

  // A resume probes the held tunnel at the next tick.
  watchdog->resumed();
  advance(30s);
  EXPECT_EQ(probeTimes("auto").back(), t + 930s);
}

TEST_F(TunnelWatchdogTest, RunsOfVerdictsDecideBetweenJudgingAndHolding) {
  struct Step {
    core::Duration at;  // after the connection
    Verdict verdict;
    WatchdogOutcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A run of unreachable verdicts holds once it spans 30 s, so 60 s and 89 s are not enough. A gap
  // of 60 s still continues the run, while 61 s start a new one: 121 s counts as its first verdict
  // and 151 s holds. Proofs are due 180 s apart, at 60 s and 240 s. The one at 240 s fails, and
  // yet at 270 s none is due, so a healthy path gives only alive.
  const std::vector<Case> cases = {
      {"grace ends at 60 s",
       {{59s, kUnreachable, WatchdogOutcome::idle}, {60s, kHealthy, WatchdogOutcome::healthy}}},
      {"unreachable 30 s apart holds",
       {{60s, kUnreachable, WatchdogOutcome::unconfirmed},
        {90s, kUnreachable, WatchdogOutcome::holding}}},
      {"unreachable less than 30 s apart does not",
       {{60s, kUnreachable, WatchdogOutcome::unconfirmed},
        {89s, kUnreachable, WatchdogOutcome::unconfirmed},
        {90s, kUnreachable, WatchdogOutcome::holding}}},
      {"another verdict in between ends the run",
       {{60s, kUnreachable, WatchdogOutcome::unconfirmed},
        {90s, kAliveNoProof, WatchdogOutcome::alive},
        {120s, kUnreachable, WatchdogOutcome::unconfirmed},
        {150s, kUnreachable, WatchdogOutcome::holding}}},
      {"verdicts more than 60 s apart restart the run",
       {{60s, kUnreachable, WatchdogOutcome::unconfirmed},
        {121s, kUnreachable, WatchdogOutcome::unconfirmed},
        {151s, kUnreachable, WatchdogOutcome::holding}}},
      {"verdicts exactly 60 s apart continue it",
       {{60s, kUnreachable, WatchdogOutcome::unconfirmed},
        {120s, kUnreachable, WatchdogOutcome::holding}}},
      {"a proof is due every 180 s",
       {{60s, kHealthy, WatchdogOutcome::healthy},
        {90s, kHealthy, WatchdogOutcome::alive},
        {239s, kHealthy, WatchdogOutcome::alive},
        {240s, kAliveNoProof, WatchdogOutcome::unconfirmed},
        {270s, kHealthy, WatchdogOutcome::alive}}},
      {"an unknown verdict confirms nothing",
       {{60s, Verdict(ExitsVerdict::unknown, PathHealth::unknown), WatchdogOutcome::unconfirmed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    makeWatchdog();
    // Ticks of their own would add probes between the steps and use up the scripted verdicts.
    ticking.cancel();  // each check runs at its step's time
    connect();
    const auto t = now();
    for (const auto& step : c.steps) {
      // Step times count from the connection, so only the difference to the present moment is
      // advanced.
      advance(t + step.at - now());
      script("auto", {step.verdict});
      // The duration counts microseconds; the division gives whole seconds for the message.
      EXPECT_EQ(checkNow(), step.outcome) << "at " << step.at.count() / 1000000 << " s";
    }
  }
}

TEST_F(TunnelWatchdogTest, AnAllDeadVerdictIsConfirmedTenSecondsLaterWithAProof) {
  makeWatchdog();
  connect();
  const auto t = now();
  // The proof passes at the first judgement, so the next is not due: dead, then alive.
  script("auto", {kHealthy, kDead, kHealthy});
  advance(100s);
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[1].at, t + 90s);
  EXPECT_FALSE(probes[1].transfer);
  EXPECT_EQ(probes[2].at, t + 100s);
  EXPECT_TRUE(probes[2].transfer) << "the confirmation always transfers";
  EXPECT_EQ(watchdogLines(), Lines({"info: watchdog: healthy", "info: watchdog: healthy"}));

  // The tunnel fails while the confirmation waits: a tunnel going down is not held.
  script("auto", {kDead, kDead});
  // This reaches 120 s, where the tick finds "auto" dead; the confirmation would follow at 130 s.
  // The engine fails in between, so the pending judgement must end without a hold, a recheck or a
  // notice.
  advance(20s);
  engine->publish(TunnelStatus::failed("the engine stopped"));
  advance(40s);
  EXPECT_EQ(watchdogLines().size(), 2u);
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  EXPECT_TRUE(routeTimes(true).empty()) << "no access recheck";
  for (const auto& notice : notices()) EXPECT_EQ(notice, "clearTunnelDown") << "healthy clears";
}

TEST_F(TunnelWatchdogTest, ADeadLocationGivesWayToAutoOnlyWhenTheSwitchWentThrough) {
  struct Case {
    const char* name;
    Verdict autoVerdict;
    bool selectRefused;
    WatchdogOutcome outcome;
    std::string selectedAfter;
  };
  const std::vector<Case> cases = {
      {"auto answers", kHealthy, false, WatchdogOutcome::switchedToAuto, "auto"},
      // Nothing was switched: the dead location is held, not reported as replaced.
      {"auto dead too", kDead, false, WatchdogOutcome::holding, "nl-1"},
      {"the engine refuses the switch", kHealthy, true, WatchdogOutcome::holding, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user's own location is "nl-1", so the watchdog judges that tag instead of "auto".
    fresh("nl-1");
    if (c.selectRefused) engine->selectFailure = "selector busy";
    makeWatchdog();
    connect();
    ASSERT_EQ(watchdog->judgedTag(), "nl-1");
    standing("nl-1", kDead);
    standing("auto", c.autoVerdict);
    advance(70s);

    ASSERT_GE(probes.size(), 3u);
    // The first two probes are the dead judgement of "nl-1" at 60 s and its confirmation at 70 s.
    // Only then is "auto" asked, with a transfer, so that the switch rests on a proof.
    EXPECT_EQ(probes[2].tag, "auto");
    EXPECT_TRUE(probes[2].transfer);
    EXPECT_EQ(watchdog->lastOutcome(), c.outcome);
    EXPECT_EQ(selectedLocationProvider(this->c()).get(), c.selectedAfter);
    const auto selects = engine->argsOf("select");
    // The test goes by auto's answer and not by the outcome: when the engine refuses, the switch
    // was still tried and "auto" is still saved, but the outcome is a hold.
    if (c.autoVerdict.exits == ExitsVerdict::alive) {
      EXPECT_EQ(selects, Lines({"auto"}));
      ASSERT_TRUE(prefsStore->text.has_value());
      EXPECT_TRUE(prefsStore->text->contains("\"auto\"")) << "persisted";
    } else {
      EXPECT_TRUE(selects.empty());
    }
    if (c.outcome == WatchdogOutcome::holding) {
      EXPECT_EQ(watchdogLines().at(0),
                "warn: watchdog: every exit of nl-1 dead, holding the tunnel");
      EXPECT_EQ(routeTimes(true).size(), 1u) << "the access is rechecked before the hold";
      EXPECT_EQ(notices(), Lines({"show: " + std::string(kNoConnection)}));
    } else {
      EXPECT_EQ(watchdogLines(), Lines({"info: watchdog: switchedToAuto"}));
      EXPECT_FALSE(watchdogHoldingProvider(this->c()).holding());
    }
  }
}

TEST_F(TunnelWatchdogTest, TheLinkGoneForThirtySecondsHoldsAndItsReturnChecksAtOnce) {
  makeWatchdog();
  connect();
  const auto t = now();
  // Losing the link at 65 s, between two ticks, puts the 30 s deadline at 95 s, where no tick
  // falls. The probe at that moment can then only come from the deadline.
  advance(65s);  // a healthy judgement at 60 s
  standing("auto", kUnreachable);
  setLink(false);
  advance(30s);

  // At 90 s the deadline has 5 s to go and the tick judges as usual; at 95 s it has passed.
  EXPECT_EQ(watchdogLines(),
            Lines({"info: watchdog: healthy", "info: watchdog: unconfirmed",
                   "warn: watchdog: no network outside the VPN for 30 s, holding the tunnel",
                   "info: watchdog: holding"}));
  EXPECT_EQ(probeTimes("auto"), Times({t + 60s, t + 90s, t + 95s}));
  EXPECT_FALSE(probes.back().transfer) << "the offline probe does not transfer";
  EXPECT_EQ(notices(), Lines({"clearTunnelDown", "show: " + std::string(kNoConnection)}));

  // Each later tick probes again, outside the held-probe plan.
  advance(90s);
  EXPECT_EQ(probeTimes("auto"), Times({t + 60s, t + 90s, t + 95s, t + 120s, t + 150s, t + 180s}));

  // The link comes back: the check runs at once and a passing proof releases.
  standing("auto", kHealthy);
  // This reaches 190 s, between the ticks at 180 s and 210 s, so a probe at this time can only
  // come from the link's return.
  advance(5s);
  setLink(true);
  EXPECT_EQ(probes.back().at, t + 190s);
  EXPECT_TRUE(probes.back().transfer);
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  EXPECT_EQ(notices().back(), "clearTunnelDown");
  EXPECT_EQ(watchdogLines().back(), "info: watchdog: healthy");
  EXPECT_EQ(provenBack, 2) << "both healthy judgements";
}

TEST_F(TunnelWatchdogTest, AnOfflineProbeThatAnswersLetsTheTickJudgeAsUsual) {
  makeWatchdog();
  connect();
  const auto t = now();
  advance(65s);
  setLink(false);
  advance(30s);
  // Two probes fall on 95 s. The first only asks whether anything answers offline, and since it
  // does, the second judges as usual. The last proof was at 60 s, so no new one is due and the
  // outcome is alive.
  ASSERT_EQ(probeTimes("auto"), Times({t + 60s, t + 90s, t + 95s, t + 95s}));
  EXPECT_FALSE(probes[2].transfer) << "the offline probe";
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  EXPECT_EQ(watchdog->lastOutcome(), WatchdogOutcome::alive);
}

TEST_F(TunnelWatchdogTest, ASleepDuringAnOfflineEpisodeStartsTheDeadlineOver) {
  const std::string held =
      "warn: watchdog: no network outside the VPN for 30 s, holding the tunnel";
  makeWatchdog();
  connect();
  advance(65s);
  standing("auto", kUnreachable);
  setLink(false);
  advance(10s);
  // Only 10 s of the 30 s deadline are used up when the clock jumps. Counted through the sleep,
  // the deadline would have passed long ago and the tunnel would be held on waking; it has to
  // start again from the wake-up.
  scheduler.jump(10min);
  settle();
  const auto woke = now();
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding()) << "no hold at once after waking";
  EXPECT_EQ(watchdogCount(held), 0);

  advance(30s);
  EXPECT_TRUE(watchdogHoldingProvider(c()).holding());
  EXPECT_EQ(watchdogCount(held), 1);
  const auto offline = probeTimes("auto");
  // Ticks in these 30 s may probe as well, so the test looks for the one probe at the new deadline
  // and leaves the others open.
  EXPECT_NE(std::find(offline.begin(), offline.end(), woke + 30s), offline.end());
}

TEST_F(TunnelWatchdogTest, AJudgementIsDroppedWhenTheWorldMovesDuringItsProbe) {
  struct Case {
    const char* name;
    std::function<void()> move;
  };
  // The first case is the control: the same slow probe with nothing changed must add its line, or
  // the other cases would pass without proving anything.
  const std::vector<Case> cases = {
      {"nothing moves", [] {}},
      {"the user disconnects", [this] { launch(controller().disconnect()); }},
      {"an account operation", [this] { fence.advance(); }},
      {"the network type changes", [this] { connectivity->push({ConnectivityResult::mobile}); }},
      {"another location", [this] { launch(controller().selectLocation("de-1")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the network type back to wifi, so that a case does not start with the mobile type an
    // earlier one pushed.
    connectivity->push({ConnectivityResult::wifi});
    fresh();
    makeWatchdog();
    connect();
    advance(90s);  // healthy at 60 s, alive at 90 s
    // The probe takes 3 s. It starts with the tick at 120 s, the move comes at 121 s, and the
    // verdict arrives at 123 s in a world it no longer describes.
    standing("auto", Verdict(ExitsVerdict::unreachable, PathHealth::unreachable, 3s));
    const auto before = watchdogLines();
    advance(31s);
    c.move();
    advance(5s);
    auto expected = before;
    if (std::string(c.name) == "nothing moves") expected.push_back("info: watchdog: unconfirmed");
    EXPECT_EQ(watchdogLines(), expected);
  }
}

TEST_F(TunnelWatchdogTest, ACheckAskedForDuringARunningOneIsRepeatedOnlyInAnOfflineEpisode) {
  makeWatchdog();
  // Without the ticks the number of probes comes only from the checks asked for here and from
  // their repeats.
  ticking.cancel();
  connect();
  advance(60s);
  // The 5 s of this probe keep the first check running while the second is asked for.
  standing("auto", Verdict(ExitsVerdict::alive, PathHealth::healthy, 5s));

  const auto first = startCheck();
  EXPECT_EQ(checkNow(), WatchdogOutcome::idle) << "dropped while one runs";
  advance(5s);
  EXPECT_EQ(*first, WatchdogOutcome::healthy);
  EXPECT_EQ(probes.size(), 1u);

  setLink(false);
  const auto again = startCheck();
  EXPECT_EQ(checkNow(), WatchdogOutcome::idle);
  // Long enough for two probes of 5 s: the running check and the one repeat owed to the request
  // made meanwhile. That request itself is still answered with idle at once.
  advance(10s);
  EXPECT_EQ(*again, WatchdogOutcome::alive);
  ASSERT_EQ(probes.size(), 3u) << "repeated once after the running one";
  EXPECT_EQ(probes[2].at, probes[1].at + 5s);
}

TEST_F(TunnelWatchdogTest, TheEngineLeavingConnectedReleasesTheHold) {
  struct Case {
    const char* name;
    bool autoReturnActive;
    Lines notices;
  };
  const std::vector<Case> cases = {
      {"the watchdog takes its notice away",
       false,
       {"show: " + std::string(kNoConnection), "clearTunnelDown"}},
      {"the active automatic return keeps it", true, {"show: " + std::string(kNoConnection)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    makeWatchdog();
    connect();
    standing("auto", kUnreachable);
    advance(90s);
    ASSERT_TRUE(watchdogHoldingProvider(this->c()).holding());
    // The hold ends in both cases when the engine fails; this only decides whether its notice is
    // taken away or left to the automatic return.
    autoReturnActive = c.autoReturnActive;
    engine->publish(TunnelStatus::failed("the engine stopped"));
    settle();
    EXPECT_FALSE(watchdogHoldingProvider(this->c()).holding());
    EXPECT_EQ(notices(), c.notices);
  }
}

TEST_F(TunnelWatchdogTest, AHoldDoesNotOutliveAnAccountOperationWhileItsNoticeIsShown) {
  // A slow runner keeps the hold in the middle of its notice from 90 s to 92 s, so the account
  // operation at 91 s falls inside it.
  runnerDelay = 2s;
  makeWatchdog();
  connect();
  standing("auto", kUnreachable);
  advance(91s);  // the hold at 90 s waits for the runner
  ASSERT_TRUE(watchdogHoldingProvider(c()).holding());
  fence.advance();
  advance(2s);
  // The holding flag goes up before the notice is through, while the journal line and the outcome
  // come after it. A hold dropped in between must take back both the flag and the notice, and the
  // last outcome stays the one from 60 s.
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  EXPECT_EQ(notices(), Lines({"show: " + std::string(kNoConnection), "clearTunnelDown"}));
  EXPECT_EQ(watchdogCount("info: watchdog: holding"), 0) << "the hold did not take";
  EXPECT_EQ(watchdog->lastOutcome(), WatchdogOutcome::unconfirmed);
}

}  // namespace
}  // namespace qox::app::testing
