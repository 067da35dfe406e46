/*
 * Exercises the watchdog's answers to a dead "auto": the move to the "auto-fallback" route, the
 * way back, and the hold when no backup works. A test creates the watchdog, connects, sets what
 * each tag's probes answer and moves virtual time; the watchdog ticks every 30 s and confirms a
 * dead verdict 10 s later. The results are read from the journal lines, the probe times, the
 * engine's select calls and the notices. The later tests follow the access recheck that comes with
 * a hold, which routes the catalog direct, refreshes it and routes it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prefs/prefs_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/tunnel_watchdog.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "tests/app/state/watchdog_fixture.h"

namespace qox::app::testing {
namespace {

using core::ExitsVerdict;
using core::PathHealth;
using core::TunnelStatus;
using namespace std::chrono_literals;

using Times = std::vector<core::Duration>;
using Lines = std::vector<std::string>;

class BackupRouteTest : public WatchdogFixture {
 protected:
  // Connected on "auto" with every exit of "auto" dead and "auto-fallback" answering: the
  // judgement at 60 s moves to the backup route after its confirmation at 70 s.
  void onBackupRoute() {
    // The same 70 s also serve the cases where the backup route cannot be taken; the call then
    // ends in a hold. Catalog, select failure and the verdict for "auto-fallback" must therefore
    // be set before it, because the decision falls inside it.
    makeWatchdog();
    connect();
    standing("auto", kDead);
    advance(70s);
  }
};

// Both cases find "auto" dead at 60 s and 70 s and move over. The tick at 90 s gets a first
// healthy answer, and only the question 10 s later decides. A second healthy answer leads back,
// although the backup route is dead by then. A dead one makes the watchdog judge the backup route
// at 100 s, confirm it dead at 110 s and hold.
TEST_F(BackupRouteTest, DeadAutoMovesToTheBackupRouteAndBackWhenAutoAnswersTwice) {
  struct Case {
    const char* name;
    std::vector<Verdict> autoAfter;  // what "auto" answers on the backup route
    Lines lines;                     // journaled from 90 s on
    bool stillOnBackup;
  };
  const std::vector<Case> cases = {
      {"auto answers twice",
       {kHealthy, kHealthy},
       {"info: watchdog: a Reality exit is back, off the backup route",
        "info: watchdog: returnedFromFallback"},
       false},
      {"auto answers once",
       {kHealthy, kDead},
       {"warn: watchdog: every exit of auto-fallback dead, holding the tunnel",
        "info: watchdog: holding"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const auto t = now();
    onBackupRoute();

    EXPECT_EQ(watchdogLines(),
              Lines({"warn: watchdog: every Reality exit dead, on the backup route",
                     "info: watchdog: switchedToFallback"}));
    // The loop variable hides the fixture's c(), so the container is reached through this.
    EXPECT_TRUE(watchdogFallbackProvider(this->c()).onBackupRoute());
    ASSERT_FALSE(probes.empty());
    // The last probe so far is the one of "auto-fallback" at 70 s. It still saw the mark, which is
    // gone now, so the backup route is proven first and the mark is cleared by the switch after
    // it.
    EXPECT_TRUE(probes.back().serverMarked) << "the judgement marked the dead server";
    EXPECT_FALSE(mark->marked()) << "the switch cleared the mark";
    EXPECT_EQ(engine->argsOf("select"), Lines({"auto-fallback"}));
    EXPECT_EQ(selectedLocationProvider(this->c()).get(), "auto") << "nothing is saved";
    EXPECT_EQ(watchdog->judgedTag(), "auto-fallback");
    ASSERT_EQ(probeTimes("auto-fallback"), Times({t + 70s}));
    EXPECT_FALSE(probes.back().transfer);

    script("auto", c.autoAfter);
    if (!c.stillOnBackup) standing("auto", kHealthy);
    standing("auto-fallback", kDead);
    // The lines up to here were checked above; only what comes after this count is compared with
    // the case.
    const auto before = watchdogLines().size();
    advance(40s);

    const auto lines = watchdogLines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
    EXPECT_EQ(probeTimes("auto"), Times({t + 60s, t + 70s, t + 90s, t + 100s}));
    EXPECT_EQ(watchdogFallbackProvider(this->c()).onBackupRoute(), c.stillOnBackup);
    if (c.stillOnBackup) {
      EXPECT_EQ(probeTimes("auto-fallback"), Times({t + 70s, t + 100s, t + 110s}));
      EXPECT_EQ(routeTimes(true).size(), 1u) << "the access recheck before the hold";
      EXPECT_EQ(engine->argsOf("select"), Lines({"auto-fallback"}));
    } else {
      EXPECT_EQ(engine->argsOf("select"), Lines({"auto-fallback", "auto"}));
      EXPECT_EQ(watchdog->judgedTag(), "auto");
    }
  }
}

TEST_F(BackupRouteTest, WithoutAWorkingBackupRouteDeadAutoIsHeld) {
  struct Case {
    const char* name;
    bool backupInCatalog;
    std::optional<std::string> selectFailure;
    Verdict backup;
    bool backupProbed;
  };
  const std::vector<Case> cases = {
      {"no backup route in the profile", false, std::nullopt, kHealthy, false},
      {"the engine refuses the backup route", true, "selector busy", kHealthy, true},
      {"the backup route is dead too", true, std::nullopt, kDead, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    useCatalog(c.backupInCatalog);
    engine->selectFailure = c.selectFailure;
    standing("auto-fallback", c.backup);
    onBackupRoute();

    EXPECT_EQ(watchdogLines(), Lines({"warn: watchdog: every exit of auto dead, holding the tunnel",
                                      "info: watchdog: holding"}));
    EXPECT_FALSE(watchdogFallbackProvider(this->c()).onBackupRoute());
    EXPECT_TRUE(watchdogHoldingProvider(this->c()).holding());
    // A refusing engine does not prevent the probe: the backup route is asked first, answers
    // healthy, and only then is the selection refused. Without the route in the profile there is
    // nothing to ask.
    EXPECT_EQ(probeTimes("auto-fallback").empty(), !c.backupProbed);
    EXPECT_EQ(routeTimes(true).size(), 1u);
    EXPECT_EQ(notices(), Lines({"show: " + std::string(kNoConnection)}));
    if (c.selectFailure) {
      EXPECT_EQ(journalCount("warn: select auto-fallback refused: "), 1);
    }
  }
}

TEST_F(BackupRouteTest, ATunnelFoundOnTheBackupRouteAfterARestartIsAdoptedOnce) {
  // The engine has been running on the backup route since before the app started.
  engine->running = true;
  // A start 5 minutes ago puts the connection past the 60 s grace, so the very first tick already
  // judges.
  engine->publish(TunnelStatus::connectedSince(scheduler.now() - 5min));
  settle();
  // The first question to the selector gets no answer, the second names the backup route. No
  // answer must not count as settled, or the route would stay unnoticed for the whole connection.
  selectorAnswers = {std::nullopt, "auto-fallback"};
  makeWatchdog();
  advance(30s);
  EXPECT_EQ(selectorCalls, 1);
  EXPECT_FALSE(watchdogFallbackProvider(c()).onBackupRoute()) << "no answer: asked again";
  EXPECT_EQ(watchdogLines(), Lines({"info: watchdog: healthy"}));

  standing("auto", kDead);
  advance(30s);
  EXPECT_EQ(selectorCalls, 2);
  EXPECT_TRUE(watchdogFallbackProvider(c()).onBackupRoute());
  EXPECT_EQ(watchdog->judgedTag(), "auto-fallback");
  advance(5min);
  EXPECT_EQ(selectorCalls, 2) << "settled for this connection";
  EXPECT_EQ(watchdogCount("info: watchdog: found the tunnel on the backup route"), 1);
  EXPECT_TRUE(watchdogFallbackProvider(c()).onBackupRoute());
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  // The first probe of "auto" belongs to the tick at 30 s, before the backup route was known. The
  // second one falls together with the first probe of "auto-fallback".
  EXPECT_EQ(probeTimes("auto").at(1), probeTimes("auto-fallback").at(0))
      << "each judgement asks auto first, then judges the backup route";
}

TEST_F(BackupRouteTest, AccessRechecksBackOffUntilAReleaseAndRouteTheCatalogOutAndBack) {
  useCatalog(false);
  makeWatchdog();
  connect();
  const auto t = now();
  const auto fetchesBefore = client.requests().size();
  standing("auto", kDead);
  // Five gaps need six rechecks. The least gaps below add up to 5700 s and the first recheck comes
  // at 70 s, so 6600 s are enough as long as the waits for a held probe stay short.
  advance(110min);

  const auto direct = routeTimes(true);
  ASSERT_GE(direct.size(), 6u);
  EXPECT_EQ(direct[0], t + 70s) << "the first recheck runs at once";
  // The wait doubles from 300 s and stops growing at 1800 s.
  const Times least = {300s, 600s, 1200s, 1800s, 1800s};
  for (std::size_t i = 0; i < least.size(); ++i) {
    const auto gap = direct[i + 1] - direct[i];
    EXPECT_GE(gap, least[i]) << "recheck " << i + 1;
    // Held probes come at most 300 s apart, so a due recheck waits for the next one.
    EXPECT_LE(gap, least[i] + 310s) << "recheck " << i + 1;
  }
  // One refresh each (and the provider's own hourly one).
  EXPECT_GE(client.requests().size() - fetchesBefore, direct.size());
  // Each recheck routes the catalog out and back; the first tick put it back once.
  EXPECT_EQ(routeTimes(false).size(), direct.size() + 1);
  EXPECT_EQ(watchdogCount("warn: watchdog: every exit of auto dead, holding the tunnel"), 1);

  // A passing proof releases; the next dead judgement rechecks at once.
  script("auto", {kHealthy});
  watchdog->resumed();
  advance(30s);
  EXPECT_FALSE(watchdogHoldingProvider(c()).holding());
  const auto released = now();
  advance(40s);
  const auto after = routeTimes(true);
  ASSERT_EQ(after.size(), direct.size() + 1);
  EXPECT_EQ(after.back(), released + 40s);
  EXPECT_TRUE(watchdogHoldingProvider(c()).holding());
}

TEST_F(BackupRouteTest, ACatalogThatRefusesTheKeyShowsInTheHoldsNotice) {
  struct Case {
    const char* name;
    core::ManifestResult refusal;
  };
  const std::vector<Case> cases = {
      {"inactive", core::ManifestInactive{}},
      {"device limit", core::ManifestDeviceLimit{}},
      {"not found", core::ManifestNotFound{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    useCatalog(false);
    makeWatchdog();
    connect();
    standing("auto", kDead);
    // The refusal has to be in place before the hold, because the recheck that fetches the catalog
    // runs just ahead of it. It changes the notice and adds a journal line, but the tunnel is held
    // all the same.
    answerCatalog(c.refusal);
    advance(70s);

    EXPECT_EQ(watchdogLines(),
              Lines({"warn: watchdog: every exit of auto dead, holding the tunnel",
                     "warn: watchdog: the catalog refuses the key", "info: watchdog: holding"}));
    EXPECT_EQ(notices(), Lines({"show: " + std::string(kNotActive)}));

    // The catalog takes the key again; the next recheck (300 s on) brings the other notice,
    // without a new hold line. Held probes with the same verdict show nothing again.
    answerCatalog(ok(false));
    advance(20min);
    EXPECT_EQ(notices(),
              Lines({"show: " + std::string(kNotActive), "show: " + std::string(kNoConnection)}));
    EXPECT_EQ(watchdogCount("warn: watchdog: every exit of auto dead, holding the tunnel"), 1);
    EXPECT_EQ(watchdogCount("warn: watchdog: the catalog refuses the key"), 1);
  }
}

TEST_F(BackupRouteTest, TheCatalogRouteIsPutBackOncePerConnectionUntilItMoves) {
  useCatalog(false);
  makeWatchdog();
  connect();
  const auto t = now();
  // The first try at 30 s does not move the route and the one at 60 s does, so the ticks at 90 s
  // and 120 s leave it alone.
  routeAnswers = {false, true};
  advance(120s);
  EXPECT_EQ(routeTimes(false), Times({t + 30s, t + 60s})) << "retried until it moved";
  EXPECT_TRUE(routeTimes(true).empty());

  // A recheck whose routes do not move: journaled, the refresh still runs, and the next tick
  // puts the route back again.
  const auto fetches = client.requests().size();
  // The answers are shared by both directions and used in order. At 160 s the move to direct
  // fails, then the move back fails; the tick at 180 s tries again and succeeds. The tick at 210 s
  // therefore has nothing left to do.
  routeAnswers = {false, false, true};
  standing("auto", kDead);
  advance(40s);  // the dead judgement at 150 s, confirmed at 160 s
  EXPECT_EQ(watchdogCount("warn: watchdog: the catalog route did not move to direct"), 1);
  EXPECT_EQ(watchdogCount("warn: watchdog: the catalog route did not move back"), 1);
  EXPECT_EQ(client.requests().size(), fetches + 1);
  advance(60s);
  EXPECT_EQ(routeTimes(false), Times({t + 30s, t + 60s, t + 160s, t + 180s}))
      << "put back at the next tick, then settled for this connection";
}

}  // namespace
}  // namespace qox::app::testing
