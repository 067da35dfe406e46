#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/supervision/auto_return.h"
#include "app/supervision/auto_return_provider.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/runtime/timeout_error.h"
#include "tests/app/state/tunnel_fixture.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;
using core::TunnelStatus;
using Start = FakeTunnelEngine::Start;

// The automatic return over a real tunnel controller and root container, a fake engine and
// network monitor, with the watchdog's calls (judged tag, exits probe, probe context, resume)
// and the catalog refresh given as scripted functions.
class AutoReturnTest : public TunnelFixture {
 protected:
  AutoReturnTest() : resumes(scheduler) { make(); }

  ~AutoReturnTest() override {
    owner.reset();
    // Let what the automatic return started end while the scripted stand-ins still exist.
    scheduler.advance(10min);
  }

  void make() {
    auto defaultTimer = autoReturnTimerProvider(scheduler);
    AutoReturn::Sources sources{
        scheduler,
        scheduler.clock(),
        [this, defaultTimer](core::Duration delay, std::function<void()> callback) {
          ++timersArmed;
          return defaultTimer(delay, std::move(callback));
        },
        *eventJournal,
        controller(),
        tunnelStateProvider(c()),
        [this] { return engine->status(); },
        startStalledProvider(c()).state(),
        cancelledProvider(c()).state(),
        watchdogGaveUpProvider(c()),
        *monitor,
        [this](core::Duration budget) -> QCoro::Task<> {
          events.push_back("refresh");
          budgets.push_back(budget);
          if (refreshTakes > core::Duration::zero()) co_await scheduler.sleep(refreshTakes);
          if (refreshFails) throw core::TimeoutError("the catalog refresh did not finish", budget);
        },
        [this]() -> QCoro::Task<> {
          ++caughtUp;
          co_return;
        },
        [this] { return judged; },
        [this](std::string tag, bool transfer) -> QCoro::Task<core::PathHealthReport> {
          probes.push_back(tag + (transfer ? " with transfer" : " without transfer"));
          if (probeTakes > core::Duration::zero()) co_await scheduler.sleep(probeTakes);
          if (duringProbe) std::exchange(duringProbe, nullptr)();
          core::PathHealthReport copy = report;
          copy.checkedAt = scheduler.now();
          co_return copy;
        },
        [this] {
          ServerProbeContext context;
          context.tag = "probe-context";
          context.generation = controller().attemptGeneration();
          return context;
        },
        [this](const core::PathHealthReport& seen, const std::string& tag,
               const ServerProbeContext& context) {
          observed.push_back(tag + " " + seen.text() + " " + context.tag);
        },
        [this] { ++alertClears; }};
    AutoReturnProvider::Wiring wiring{tunnelStatusProvider(c()), attemptInFlightProvider(c()),
                                      resumes, [this] { events.push_back("watchdog resumed"); }};
    owner = std::make_unique<AutoReturnProvider>(std::move(sources), std::move(wiring));
  }

  AutoReturn& ar() { return owner->autoReturn(); }

  // A fresh container and automatic return for the next case of a table.
  void renew() {
    owner.reset();
    advance(10min);
    // The old container disposed its engine.
    engine = std::make_shared<FakeTunnelEngine>(scheduler);
    rebuild(prefs());
    make();
  }

  // A user connect that the engine brings up; returns when it is connected.
  void bringUp() {
    auto running = launch(controller().connect());
    settle();
    ASSERT_TRUE(running->done);
    ASSERT_EQ(shown(), TunnelState::connected);
  }

  // The tunnel that was up fails by itself.
  void drop(const std::string& why = "tunnel interface lost") {
    dropAt = scheduler.elapsed();
    engine->running = false;
    engine->publish(TunnelStatus::failed(why));
    settle();
  }

  // Every later engine start fails after 100 ms: three attempts per connect, 2.1 s in all.
  void failStarts(int connects) {
    for (int i = 0; i < 3 * connects; ++i)
      engine->starts.push_back({Start::engineError, "no route", 100ms});
  }

  // The automatic return's journal lines, and when each was written (relative to the drop).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : journal()) {
      if (line.find("auto-return: ") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::vector<core::Duration> timesOf(const std::string& text) const {
    std::vector<core::Duration> out;
    for (const auto& entry : eventJournal->entries()) {
      if (entry.msg.toStdString() == text) {
        out.push_back(entry.t - qox::testing::FakeScheduler::defaultStart() - dropAt);
      }
    }
    return out;
  }

  static core::PathHealthReport reportOf(core::PathHealth health, core::ExitsVerdict exits) {
    core::PathHealthReport r;
    r.health = health;
    r.exits = exits;
    r.selector = "auto";
    r.routedThrough = "nl-1";
    return r;
  }

  core::EventStream<core::Done> resumes;
  std::unique_ptr<AutoReturnProvider> owner;
  int timersArmed = 0;
  std::vector<std::string> events;
  std::vector<core::Duration> budgets;
  core::Duration refreshTakes = core::Duration::zero();
  bool refreshFails = false;
  int caughtUp = 0;
  std::string judged = "auto";
  core::PathHealthReport report = reportOf(core::PathHealth::healthy, core::ExitsVerdict::alive);
  core::Duration probeTakes = core::Duration::zero();
  std::function<void()> duringProbe;
  std::vector<std::string> probes;
  std::vector<std::string> observed;
  int alertClears = 0;
  core::Duration dropAt = core::Duration::zero();
};

TEST_F(AutoReturnTest, ADroppedTunnelRetriesWithAWaitDoublingUpTo600Seconds) {
  bringUp();
  failStarts(7);
  drop();

  EXPECT_TRUE(watchdogGaveUpProvider(c()).gaveUp());
  EXPECT_TRUE(ar().active());

  // Each failed try: three engine starts 900 ms apart, then the next wait.
  const std::vector<int> waits = {30, 60, 120, 240, 480, 600, 600, 600};
  core::Duration due = std::chrono::seconds(waits[0]);
  std::vector<core::Duration> expectedTries;
  std::vector<std::string> expected = {"warn: auto-return: the tunnel stopped by itself",
                                       "info: auto-return: next try in 30 s"};
  for (std::size_t i = 1; i < waits.size(); ++i) {
    expectedTries.push_back(due);
    expected.push_back("info: auto-return: next try in " + std::to_string(waits[i]) + " s");
    due += 2100ms + std::chrono::seconds(waits[i]);
  }
  advance(due - 1s - dropAt);
  EXPECT_EQ(lines(), expected);

  std::vector<core::Duration> tryStarts;
  for (const auto at : engine->timesOf("start")) {
    if (at > dropAt) tryStarts.push_back(at - dropAt);
  }
  ASSERT_EQ(tryStarts.size(), 21u);
  for (std::size_t i = 0; i < expectedTries.size(); ++i) {
    EXPECT_EQ(tryStarts[3 * i], expectedTries[i]) << "try " << i + 1;
  }
  EXPECT_EQ(ar().tries(), 7);
  EXPECT_EQ(journalCount("warn: connect failed (connection): "), 7);
  // The try's connect lowered the flag (connecting); each failed try raises it again.
  EXPECT_TRUE(watchdogGaveUpProvider(c()).gaveUp());
  // Each try refreshed the catalog under the 15 s budget and waited for the snapshot.
  EXPECT_EQ(budgets, std::vector<core::Duration>(7, 15s));
  EXPECT_EQ(caughtUp, 7);
  EXPECT_EQ(timersArmed, 8);
}

TEST_F(AutoReturnTest, TheDropStartsOnceWithOneTimer) {
  bringUp();
  drop();
  EXPECT_EQ(timersArmed, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"warn: auto-return: the tunnel stopped by itself",
                                               "info: auto-return: next try in 30 s"}));
  EXPECT_EQ(scheduler.activeTimers(), 1u);
}

TEST_F(AutoReturnTest, TheGaveUpFlagRaisedElsewhereStartsIt) {
  bringUp();
  engine->running = false;
  engine->publish(TunnelStatus::of(TunnelState::disconnected));
  settle();
  watchdogGaveUpProvider(c()).set(true);
  EXPECT_TRUE(ar().active());
  EXPECT_EQ(lines(), std::vector<std::string>{"info: auto-return: next try in 30 s"});
  advance(30s);
  EXPECT_EQ(shown(), TunnelState::connected);
  EXPECT_FALSE(watchdogGaveUpProvider(c()).gaveUp());
}

TEST_F(AutoReturnTest, WithoutALinkTheWaitIs600Seconds) {
  bringUp();
  monitor->setOnline(false);
  settle();
  drop();
  EXPECT_TRUE(ar().waitingOffline());
  EXPECT_EQ(lines().back(), "info: auto-return: next try in 600 s");
  advance(599s);
  EXPECT_EQ(journalCount("info: connect: "), 1);
  advance(1s);
  EXPECT_EQ(journalCount("info: connect: "), 2);
}

// The link returns during a 600 s wait: with a recent try the count resets and the next try
// comes 30 s later; with a try 30 s old or older it runs at once.
TEST_F(AutoReturnTest, AReturningLinkDuringTheOfflineWait) {
  struct Case {
    core::Duration lastTryAge;
    core::Duration nextTryAfter;
  };
  const std::vector<Case> cases = {{10s, 30s}, {29s, 30s}, {30s, 0s}, {45s, 0s}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.lastTryAge.count() / 1000000) + " s since the try");
    renew();
    bringUp();
    drop();
    // Offline when the first try runs: it fails at once and the next wait is the offline one.
    engine->starts.push_back({Start::engineError, "no route", 100ms});
    advance(29s);
    monitor->setOnline(false);
    advance(1s);  // the try begins
    advance(tc.lastTryAge);
    ASSERT_EQ(lines().back(), "info: auto-return: next try in 600 s");
    ASSERT_EQ(ar().tries(), 1);
    const auto linkAt = scheduler.elapsed() - dropAt;
    monitor->setOnline(true);
    settle();
    EXPECT_FALSE(ar().waitingOffline());
    if (tc.nextTryAfter > 0s) {
      EXPECT_EQ(lines().back(), "info: auto-return: next try in 30 s");
      EXPECT_EQ(ar().tries(), 0);
    }
    advance(tc.nextTryAfter);
    EXPECT_EQ(timesOf("connect: auto").back(), linkAt + tc.nextTryAfter);
    EXPECT_EQ(shown(), TunnelState::connected);
    EXPECT_FALSE(ar().active());
  }
}

TEST_F(AutoReturnTest, ALinkThatReturnsDuringATryMakesTheNextTryRunAtOnce) {
  bringUp();
  failStarts(2);
  drop();
  refreshTakes = 5s;
  advance(32s);  // the try is refreshing the catalog
  ASSERT_FALSE(ar().waiting());
  monitor->linkChanges().publish(true);
  settle();
  advance(20s);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"warn: auto-return: the tunnel stopped by itself",
                                      "info: auto-return: next try in 30 s",
                                      "info: auto-return: the network came back, trying at once",
                                      "info: auto-return: next try in 120 s"}));
  // Each try refreshes for 5 s before it connects; the second began as the first ended.
  EXPECT_EQ(timesOf("connect: auto"), (std::vector<core::Duration>{0s, 35s, 42100ms}));
  EXPECT_EQ(engine->count("start"), 1 + 6);
}

// A connection that stayed up 15 minutes starts again from 30 s; a shorter one continues the
// back-off. The return's probe says no exit answers, so its count stays.
TEST_F(AutoReturnTest, LongUpTimeResetsTheCount) {
  struct Case {
    core::Duration upTime;
    const char* wait;
  };
  const std::vector<Case> cases = {
      {15min, "info: auto-return: next try in 30 s"},
      {900s - 1s, "info: auto-return: next try in 240 s"},
      {5min, "info: auto-return: next try in 240 s"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.wait);
    renew();
    report = reportOf(core::PathHealth::unreachable, core::ExitsVerdict::allDead);
    bringUp();
    failStarts(2);
    drop();
    advance(30s + 2100ms + 60s + 2100ms + 120s);  // two failed tries, the third connects
    settle();
    ASSERT_EQ(shown(), TunnelState::connected);
    ASSERT_EQ(lines().back(), "warn: auto-return: connected after 3 tries, no exit answers");
    ASSERT_FALSE(ar().active());
    EXPECT_EQ(ar().tries(), 3);
    advance(tc.upTime);
    drop();
    EXPECT_EQ(lines().back(), tc.wait);
  }
}

// A user connect stops the return and resets its count; so does a cancel of its own connect.
// A disconnect stops it when the next try comes due.
TEST_F(AutoReturnTest, TheUserTakesOver) {
  bringUp();
  failStarts(1);
  drop();
  advance(33s);
  ASSERT_EQ(ar().tries(), 1);
  ASSERT_TRUE(ar().waiting());

  auto connect = launch(controller().connect());
  EXPECT_FALSE(ar().active());
  EXPECT_FALSE(ar().waiting());
  EXPECT_EQ(ar().tries(), 0);
  EXPECT_EQ(alertClears, 1) << "the notice goes with the return";
  settle();
  ASSERT_TRUE(connect->done);
  const auto starts = engine->count("start");
  advance(20min);
  EXPECT_EQ(engine->count("start"), starts);
}

TEST_F(AutoReturnTest, ACancelOfItsOwnConnectStopsIt) {
  bringUp();
  drop();
  engine->starts.push_back({Start::connect, "", 10s});
  advance(32s);  // the try's connect waits for the engine
  ASSERT_TRUE(ar().connecting());
  ASSERT_EQ(shown(), TunnelState::connecting);
  auto cancel = launch(controller().cancel());
  settle();
  EXPECT_FALSE(ar().active());
  EXPECT_EQ(ar().tries(), 0);
  advance(20min);
  EXPECT_TRUE(cancel->done);
  EXPECT_EQ(engine->count("start"), 2) << "no try after the cancel";
  EXPECT_EQ(journalCount("info: auto-return: next try in "), 1);
  EXPECT_EQ(shown(), TunnelState::disconnected);
}

TEST_F(AutoReturnTest, ADisconnectStopsItWhenTheTryComesDue) {
  bringUp();
  failStarts(1);
  drop();
  advance(33s);
  ASSERT_TRUE(ar().waiting());
  auto off = launch(controller().disconnect());
  settle();
  EXPECT_TRUE(ar().active()) << "noticed when the try comes due";
  advance(60s);
  EXPECT_TRUE(off->done);
  EXPECT_FALSE(ar().active());
  EXPECT_EQ(ar().tries(), 0);
  EXPECT_EQ(engine->count("start"), 1 + 3);
}

TEST_F(AutoReturnTest, AConnectedStatusUnderTheUsersCancelIsNoConnectionToWatch) {
  engine->starts.push_back({Start::connect, "", 10s});
  auto connect = launch(controller().connect());
  advance(1s);
  ASSERT_EQ(shown(), TunnelState::connecting);
  auto cancel = launch(controller().cancel());
  advance(10s);  // the engine comes up under the cancel and is stopped again
  ASSERT_TRUE(cancel->done);
  engine->publish(TunnelStatus::failed("late failure"));
  settle();
  EXPECT_FALSE(ar().active());
  EXPECT_TRUE(lines().empty());
}

TEST_F(AutoReturnTest, AStatusWhileStartStalledRecordsNoConnection) {
  bringUp();
  startStalledProvider(c()).mark();
  engine->publish(TunnelStatus::connectedSince(scheduler.now()));
  settle();
  startStalledProvider(c()).clear();
  engine->publish(TunnelStatus::failed("gone"));
  settle();
  EXPECT_FALSE(ar().active());
  EXPECT_TRUE(lines().empty());
}

TEST_F(AutoReturnTest, ResumingRunsAWaitingTryAtOnceAndTellsTheWatchdog) {
  bringUp();
  drop();
  advance(10s);
  events.clear();
  resumes.publish(core::Done{});
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"refresh", "watchdog resumed"}));
  EXPECT_EQ(shown(), TunnelState::connected);

  // Without a waiting try, resuming only tells the watchdog.
  events.clear();
  resumes.publish(core::Done{});
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"watchdog resumed"}));
}

// What the confirming probe after a reconnect finds, and what is journaled then.
TEST_F(AutoReturnTest, TheConfirmingProbe) {
  using core::ExitsVerdict;
  using core::PathHealth;
  struct Case {
    const char* name;
    core::PathHealthReport report;
    std::string line;
    int triesAfter;
  };
  const std::vector<Case> cases = {
      {"healthy", reportOf(PathHealth::healthy, ExitsVerdict::alive),
       "info: auto-return: back after 1 tries via healthy (exits alive via nl-1)", 0},
      {"degraded", reportOf(PathHealth::degraded, ExitsVerdict::alive),
       "info: auto-return: back after 1 tries via degraded (exits alive via nl-1)", 0},
      {"all dead", reportOf(PathHealth::unreachable, ExitsVerdict::allDead),
       "warn: auto-return: connected after 1 tries, no exit answers", 1},
      {"unreachable", reportOf(PathHealth::unreachable, ExitsVerdict::unreachable),
       "warn: auto-return: connected after 1 tries, path unreachable (exits unreachable via "
       "nl-1)",
       1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    renew();
    observed.clear();
    probes.clear();
    report = tc.report;
    judged = "nl";
    bringUp();
    drop();
    advance(30s);
    EXPECT_EQ(lines().back(), tc.line);
    EXPECT_EQ(ar().tries(), tc.triesAfter);
    EXPECT_FALSE(ar().active());
    EXPECT_EQ(probes, std::vector<std::string>{"nl with transfer"});
    EXPECT_EQ(observed, std::vector<std::string>{"nl " + tc.report.text() + " probe-context"});
  }
}

TEST_F(AutoReturnTest, ATunnelThatDropsDuringTheProbeStartsAgain) {
  bringUp();
  drop();
  probeTakes = 5s;
  duringProbe = [this] {
    engine->running = false;
    engine->publish(TunnelStatus::failed("dropped again"));
    scheduler.runPending();
  };
  advance(40s);
  const auto all = lines();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[all.size() - 2], "warn: auto-return: tunnel dropped after 1 tries");
  EXPECT_EQ(all.back(), "info: auto-return: next try in 60 s");
  EXPECT_TRUE(ar().active());
  EXPECT_TRUE(watchdogGaveUpProvider(c()).gaveUp());
  EXPECT_TRUE(observed.empty());
  EXPECT_EQ(scheduler.activeTimers(), 1u) << "one retry timer";
}

TEST_F(AutoReturnTest, AUserActionDuringTheProbeHandsTheTunnelBack) {
  bringUp();
  drop();
  probeTakes = 5s;
  duringProbe = [this] { launch(controller().disconnect()); };
  advance(40s);
  EXPECT_EQ(alertClears, 1);
  EXPECT_EQ(ar().tries(), 0);
  EXPECT_FALSE(ar().active());
  EXPECT_TRUE(observed.empty());
  EXPECT_EQ(journalCount("info: auto-return: back after"), 0);
}

// A refresh that fails or overruns its budget is ignored; a connect that throws counts as a
// failed try and is journaled.
TEST_F(AutoReturnTest, FailuresInATry) {
  bringUp();
  drop();
  refreshFails = true;
  nat64Fails = true;
  advance(30s);
  EXPECT_EQ(lines(), (std::vector<std::string>{"warn: auto-return: the tunnel stopped by itself",
                                               "info: auto-return: next try in 30 s",
                                               "warn: auto-return: resolver crashed",
                                               "info: auto-return: next try in 60 s"}));
  EXPECT_TRUE(watchdogGaveUpProvider(c()).gaveUp());
  EXPECT_FALSE(ar().connecting());
  nat64Fails = false;
  advance(60s);
  EXPECT_EQ(shown(), TunnelState::connected) << "connected with the catalog it had";
  EXPECT_FALSE(ar().active());
}

TEST_F(AutoReturnTest, ProvenBackResetsTheCountOnlyWhileInactive) {
  bringUp();
  failStarts(1);
  drop();
  advance(30s);
  ASSERT_EQ(ar().tries(), 1);
  ar().provenBack();
  EXPECT_EQ(ar().tries(), 1);
  ar().stop();
  ar().provenBack();
  EXPECT_EQ(ar().tries(), 0);
}

TEST_F(AutoReturnTest, DisposingEndsTheWaitAndTheListeners) {
  bringUp();
  drop();
  ASSERT_EQ(scheduler.activeTimers(), 1u);
  const auto listeners = monitor->linkChanges().listenerCount();
  owner.reset();
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  EXPECT_EQ(monitor->linkChanges().listenerCount(), listeners - 1);
  EXPECT_EQ(resumes.listenerCount(), 0u);
  advance(20min);
  EXPECT_EQ(engine->count("start"), 1);
}

}  // namespace
}  // namespace qox::app::testing
