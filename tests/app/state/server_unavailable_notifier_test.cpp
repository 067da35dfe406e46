/*
 * Checks when a probe report sets the mark for an unavailable server and what takes the mark away.
 * A probe begins with a context that records the manifest, location, attempt, fence and epoch;
 * when its report arrives, observe compares both with the present state and marks only if they
 * still fit. The mark ends 30 s after the probe time, or earlier through a working path or a
 * change of network, location, manifest or fence. Network changes arrive by way of the scheduler,
 * so tests run it after pushing one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/network/connectivity_network_monitor.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "fake_connectivity_source.h"
#include "test_manifest.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Health = ServerProbeReport::Health;
using Exits = ServerProbeReport::Exits;
using testing::makeManifest;
using testing::snapshotOf;

// The world the mark lives in: a connected tunnel on "nl-ams-1", a ready catalog, wifi.
struct World {
  World() {
    source->push({ConnectivityResult::wifi});
    scheduler.runPending();
  }

  // A context taken now, and a report of every exit of the selected server dead while the
  // direct way answered, checked `age` ago.
  ServerProbeContext context() const {
    return {snapshot.get()->sharedManifest(), location.get(), generation, fence.value(),
            notifier.epoch()};
  }
  // The defaults give a report that sets the mark when passed with "nl-ams-1" and a fresh context,
  // so a test can spoil one part at a time. The check time is counted back from the fake clock.
  ServerProbeReport deadReport(core::Duration age = 1s, std::string selector = "nl-ams-1",
                               std::optional<std::string> via = "nl-ams-1") const {
    return {Health::unreachable, Exits::allDead, std::move(selector),
            std::move(via),      true,           scheduler.now() - age};
  }

  qox::testing::FakeScheduler scheduler;
  std::shared_ptr<testing::FakeConnectivitySource> source =
      std::make_shared<testing::FakeConnectivitySource>();
  ConnectivityNetworkMonitor monitor{scheduler, source};
  State<std::string> location{"nl-ams-1"};
  NativeOperationFence fence;
  State<core::SubscriptionSnapshotRef> snapshot{
      snapshotOf(core::SubscriptionPhase::ready, makeManifest())};
  core::TunnelStatusPtr engine = core::TunnelStatus::connectedSince(scheduler.now());
  std::uint64_t generation = 3;
  // Declared last because it is built over the members above and must be destroyed before them.
  // The two callbacks read engine and generation when called, so a test changes them by plain
  // assignment.
  ServerUnavailableNotifier notifier{scheduler,
                                     {location, fence, snapshot, monitor, [this] { return engine; },
                                      [this] { return generation; }}};
};

class ServerUnavailableTest : public ::testing::Test, public World {};

TEST_F(ServerUnavailableTest, MarksForTheRestOfThirtySecondsFromTheProbe) {
  // The probe is 29.9 s old, which leaves 100 ms of the 30 s. Counting from the arrival of the
  // report would keep the mark far too long.
  notifier.observe(deadReport(29900ms), "nl-ams-1", context());
  EXPECT_TRUE(notifier.marked());
  scheduler.advance(99ms);
  EXPECT_TRUE(notifier.marked());
  scheduler.advance(1ms);
  EXPECT_FALSE(notifier.marked());
}

TEST_F(ServerUnavailableTest, IgnoresAResultThatDoesNotFitTheWorldNow) {
  struct Case {
    const char* name;
    std::function<void(World&, ServerProbeReport&, std::string&, ServerProbeContext&)> change;
  };
  // The age range is half open: a probe made right now counts, one of exactly 30 s or dated 1 ms
  // ahead does not. Manifests are compared by identity, so equal content is not enough.
  const std::vector<Case> cases = {
      {"snapshot not ready",
       [](auto& t, auto&, auto&, auto& c) {
         t.snapshot.set(snapshotOf(core::SubscriptionPhase::loading, c.manifest));
         // Takes the context's manifest again from the new snapshot, so that the phase is the one
         // thing that does not fit.
         c.manifest = t.snapshot.get()->sharedManifest();
       }},
      {"engine not connected",
       [](auto& t, auto&, auto&, auto&) {
         t.engine = core::TunnelStatus::of(core::TunnelState::connecting);
       }},
      {"newer attempt", [](auto& t, auto&, auto&, auto&) { ++t.generation; }},
      {"fence moved", [](auto&, auto&, auto&, auto& c) { c.fence = 7; }},
      {"epoch moved", [](auto&, auto&, auto&, auto& c) { c.epoch = 7; }},
      {"another location", [](auto&, auto&, auto&, auto& c) { c.tag = "de-fra-1"; }},
      {"equal but other manifest",
       [](auto&, auto&, auto&, auto& c) { c.manifest = makeManifest(); }},
      {"offline",
       [](auto& t, auto&, auto&, auto&) {
         t.source->push({ConnectivityResult::none});
         t.scheduler.runPending();
       }},
      {"probed another tag", [](auto&, auto&, auto& tag, auto&) { tag = "auto"; }},
      {"report of another selector", [](auto&, auto& r, auto&, auto&) { r.selector = "auto"; }},
      {"no routed exit", [](auto&, auto& r, auto&, auto&) { r.routedThrough.reset(); }},
      {"routed through another exit",
       [](auto&, auto& r, auto&, auto&) { r.routedThrough = "nl-ams-2"; }},
      {"exactly 30 s old",
       [](auto& t, auto& r, auto&, auto&) { r.checkedAt = t.scheduler.now() - 30s; }},
      {"dated in the future",
       [](auto& t, auto& r, auto&, auto&) { r.checkedAt = t.scheduler.now() + 1ms; }},
      {"direct way silent too", [](auto&, auto& r, auto&, auto&) { r.directAnswered = false; }},
      {"verdict unreachable", [](auto&, auto& r, auto&, auto&) { r.exits = Exits::unreachable; }},
      {"verdict unknown",
       [](auto&, auto& r, auto&, auto&) {
         r.exits = Exits::unknown;
         r.health = Health::unknown;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    auto ctx = t.context();
    auto report = t.deadReport();
    std::string tag = "nl-ams-1";
    // Runs after the context and the report are made, so a change to the world stands for
    // something that happened during the probe.
    c.change(t, report, tag, ctx);
    t.notifier.observe(report, tag, ctx);
    EXPECT_FALSE(t.notifier.marked());
  }
}

TEST_F(ServerUnavailableTest, AnUnlistedOrAutoSelectionIsJudgedAsAuto) {
  for (const std::string selected : {"auto", "gone-1"}) {
    SCOPED_TRACE(selected);
    // For "gone-1" the context still carries the selected name, while the probe tag and the
    // report's selector must be "auto". A report on "gone-1" itself is refused.
    location.set(selected);
    // The automatic group must route through an exit some location lists.
    notifier.observe(deadReport(1s, "auto", "stray-1"), "auto", context());
    EXPECT_FALSE(notifier.marked());
    if (selected != "auto") {
      notifier.observe(deadReport(1s, selected, "de-fra-1"), selected, context());
      EXPECT_FALSE(notifier.marked()) << "the probe must have judged auto";
    }
    notifier.observe(deadReport(1s, "auto", "de-fra-1"), "auto", context());
    EXPECT_TRUE(notifier.marked());
    notifier.clear();
  }
}

TEST_F(ServerUnavailableTest, AWorkingPathClearsTheMarkAtOnce) {
  for (const Health health : {Health::healthy, Health::degraded}) {
    notifier.observe(deadReport(), "nl-ams-1", context());
    ASSERT_TRUE(notifier.marked());
    auto report = deadReport();
    report.health = health;
    report.exits = Exits::alive;
    notifier.observe(report, "nl-ams-1", context());
    EXPECT_FALSE(notifier.marked());
    // The expiry timer is cancelled with the mark, so it cannot end a later one early.
    EXPECT_EQ(scheduler.activeTimers(), 0u);
  }
}

TEST_F(ServerUnavailableTest, ANetworkChangeDuringTheProbeDropsItsResultAndClears) {
  notifier.observe(deadReport(), "nl-ams-1", context());
  // Taken before the switch to mobile, so its epoch is one behind when the late report comes in,
  // and the report is dropped although location and manifest still match.
  const auto before = context();
  source->push({ConnectivityResult::mobile});
  scheduler.runPending();
  EXPECT_FALSE(notifier.marked());
  EXPECT_EQ(notifier.epoch(), before.epoch + 1);
  notifier.observe(deadReport(), "nl-ams-1", before);
  EXPECT_FALSE(notifier.marked());
}

TEST_F(ServerUnavailableTest, WhatClearsAnExistingMark) {
  struct Case {
    const char* name;
    std::function<void(World&)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"refresh with the same manifest object",
       [](auto& t) {
         // The snapshot is new but shares the manifest object, and that object is what the mark is
         // tied to.
         t.snapshot.set(
             snapshotOf(core::SubscriptionPhase::ready, t.snapshot.get()->sharedManifest()));
       },
       true},
      {"a new manifest object with equal content",
       [](auto& t) { t.snapshot.set(snapshotOf(core::SubscriptionPhase::ready, makeManifest())); },
       false},
      {"same manifest but loading",
       [](auto& t) {
         t.snapshot.set(
             snapshotOf(core::SubscriptionPhase::loading, t.snapshot.get()->sharedManifest()));
       },
       false},
      {"another location", [](auto& t) { t.location.set("de-fra-1"); }, false},
      {"an account operation", [](auto& t) { t.fence.advance(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    t.notifier.observe(t.deadReport(), "nl-ams-1", t.context());
    ASSERT_TRUE(t.notifier.marked());
    c.change(t);
    EXPECT_EQ(t.notifier.marked(), c.kept);
  }
}

TEST_F(ServerUnavailableTest, ANewMarkRestartsTheTimer) {
  // This mark has 10 s left. The second, set 5 s later with a fresh probe time, lasts until 35 s,
  // so it still stands at 15 s and ends exactly at 35 s.
  notifier.observe(deadReport(20s), "nl-ams-1", context());
  scheduler.advance(5s);
  notifier.observe(deadReport(0s), "nl-ams-1", context());
  scheduler.advance(10s);
  EXPECT_TRUE(notifier.marked());
  scheduler.advance(20s);
  EXPECT_FALSE(notifier.marked());
}

}  // namespace
}  // namespace qox::app
