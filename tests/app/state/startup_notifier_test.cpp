/*
 * Drives StartupNotifier through its phases cache, manifest, engine and ready on virtual time. The
 * fixture joins a real subscription provider over a scripted server, a marker with a chosen answer
 * and the tunnel container, whose controller makes the reconnect. A test first scripts the server
 * and marker, then restores the provider, then runs start-up, and compares phases, requests,
 * probes, marker questions and engine starts. Cases in one test share the fixture, so counts and
 * recorded lists are cleared or compared as differences.
 */
#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/container/unimplemented_error.h"
#include "app/startup/startup_notifier.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/runtime/time_format.h"
#include "tests/app/state/debug_lines.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/subscription/provider_fixture.h"

namespace qox::app {

// Stands in qox::app and not in the nested testing namespace, so that GoogleTest finds it by
// argument-dependent lookup and prints phase names when lists differ.
inline void PrintTo(StartupPhase phase, std::ostream* os) { *os << startupPhaseName(phase); }

namespace testing {
namespace {

using core::ActiveSubscription;
using core::SubscriptionRecord;
using core::testing::FakeManifestClient;
using core::testing::keyUrl;
using Phases = std::vector<StartupPhase>;
using Json = nlohmann::ordered_json;

constexpr int kBuild = 2072;

// A marker whose answer the test chooses; records what it was asked.
class ScriptedReconnectMarker final : public ReconnectMarker {
 public:
  QCoro::Task<> set(std::optional<std::int64_t>, std::optional<core::WallTime>) override {
    co_return;
  }
  QCoro::Task<bool> take(int build, core::WallTime now) override {
    // Recorded before the failure is thrown, so a take that fails still counts as one question
    // asked.
    takes.push_back({build, now});
    if (failure) throw std::runtime_error(*failure);
    co_return answer;
  }
  QCoro::Task<> drop() override { co_return; }

  struct Take {
    int build;
    core::WallTime now;
  };
  bool answer = false;
  // While set, take throws this text as a std::runtime_error and the answer is not used.
  std::optional<std::string> failure;
  std::vector<Take> takes;
};

// Start-up over the real subscription provider (a scripted catalog server, a store in memory)
// and the tunnel fixture's container, whose controller connects over the fake engine.
class StartupTest : public TunnelFixture {
 protected:
  // Runs while the members still exist: held requests are let go and ten virtual minutes pass, so
  // that work waiting on them can end before the client, store and provider it uses are destroyed.
  ~StartupTest() override {
    client.releaseAll();
    advance(10min);
    settle();
  }

  // The provider, marker and controller are passed as functions that look them up through the
  // fixture when called, so the notifier must not outlive the fixture.
  std::unique_ptr<StartupNotifier> make(StartupNotifier::EngineProbe probe) {
    return std::make_unique<StartupNotifier>(
        scheduler, [this]() -> core::SubscriptionProvider& { return *provider; }, std::move(probe),
        [this] { return &marker; }, [this] { return controller().connect(); }, kBuild,
        scheduler.clock());
  }
  StartupNotifier::EngineProbe containerProbe() {
    // The container is asked only when the probe runs, not when it is made.
    return [this] { return engineProbeProvider(c()); };
  }

  // A signed catalog that verifies now.
  std::string catalogBody() const {
    Json document = core::testing::sampleCatalog();
    document["profile"]["singbox"] = Json::parse(R"({"outbounds":[{"type":"vless",
        "tag":"nl-ams-1","server":"203.0.113.5","tls":{"enabled":true}}],
        "route":{"final":"nl-ams-1"}})");
    Json claims = core::testing::sampleClaims(document);
    // Issued one hour before the default start and valid for 48 hours, the catalog has 47 hours
    // left at the start, far more than the minutes these tests let pass.
    const auto issued = qox::testing::FakeScheduler::defaultStart() - 1h;
    claims["issuedAt"] = core::toEpochMillis(issued);
    claims["expiresAt"] = core::toEpochMillis(issued + 48h);
    return key.sign(claims.dump());
  }
  // Goes through the client's own decoding, which works because the catalog is signed with the key
  // the client's trust store was given.
  core::ManifestOk answer() const { return *client.decodeCached(catalogBody()); }

  // Stores a subscription, with or without a catalog that can be shown, and restores it; its
  // fetch is held, or answered with the catalog after `answersAfter`.
  void storeSubscription(bool withCatalog,
                         std::optional<core::Duration> answersAfter = std::nullopt) {
    // The text "not a catalog" cannot be decoded, so the provider has a subscription but no
    // manifest to show.
    store.record = SubscriptionRecord(
        1, ActiveSubscription{keyUrl(), withCatalog ? catalogBody() : "not a catalog",
                              core::CatalogVersion{"qox-main", 2, 41}});
    // The server's behaviour has to be set before restore, which starts the fetch.
    if (answersAfter) {
      client.answerOnce(keyUrl(), answer(), *answersAfter);
    } else {
      client.hold(keyUrl());
    }
    restore();
  }
  void restore() {
    // The restore is started but not awaited, since its fetch may be held; settling takes it as
    // far as it gets without virtual time.
    provider->restore();
    settle();
  }

  void run() {
    // Returns even when start-up is still waiting for the catalog; a test then moves the clock
    // itself.
    startup->run();
    settle();
  }

  std::vector<QString> startupLines() const {
    std::vector<QString> found;
    for (const auto& line : debug.lines) {
      if (line.startsWith("startup: ")) found.push_back(line);
    }
    return found;
  }

  // Order matters from here on: each member uses ones declared above it, and destruction goes the
  // other way, so the listener and the notifier are gone before the provider, store and client.
  core::testing::TestCatalogKey key{"startup-catalog-key"};
  FakeManifestClient client{scheduler, core::CatalogTrustStore({key.trusted()})};
  core::testing::MemorySubscriptionStore store;
  std::unique_ptr<core::SubscriptionProvider> provider =
      std::make_unique<core::SubscriptionProvider>(client, store, scheduler);
  ScriptedReconnectMarker marker;
  DebugLines debug;
  std::unique_ptr<StartupNotifier> startup = make(containerProbe());
  core::Subscription listening;
};

TEST_F(StartupTest, AStoredCatalogIsRefreshedInTheBackground) {
  struct Case {
    const char* name;
    bool serverAnswers;
    bool cachedAfterwards;
  };
  for (const Case& c :
       {Case{"refresh succeeds", true, false}, Case{"refresh fails", false, true}}) {
    SCOPED_TRACE(c.name);
    debug.lines.clear();
    // A fresh provider and notifier for each case, because the previous pair has already restored
    // and run.
    provider = std::make_unique<core::SubscriptionProvider>(client, store, scheduler);
    startup = make(containerProbe());
    Phases seen;
    listening = startup->state().listen([&](const StartupState& s) { seen.push_back(s.phase); });
    storeSubscription(true);
    // The fetch is still held, so this manifest can only come from the stored catalog.
    ASSERT_NE(provider->current()->manifest(), nullptr);
    EXPECT_EQ(startup->phase(), StartupPhase::prefs);

    const auto began = scheduler.elapsed();
    run();
    // The listener is told of changes only, so prefs, the phase before run, is not in the list.
    EXPECT_EQ(seen, (Phases{StartupPhase::cache, StartupPhase::manifest, StartupPhase::engine,
                            StartupPhase::ready}));
    EXPECT_TRUE(client.holding(keyUrl())) << "the refresh is still under way";
    // No virtual time passed: with a catalog to show, start-up does not wait for the server at
    // all.
    EXPECT_EQ(scheduler.elapsed(), began);

    client.release(keyUrl(),
                   c.serverAnswers ? answer() : FakeManifestClient::transportFailure(keyUrl()));
    advance(1min);
    EXPECT_NE(provider->current()->manifest(), nullptr);
    // A server answer replaces the stored catalog; after a transport failure the stored one stays
    // and is still marked as cached.
    EXPECT_EQ(provider->current()->cached(), c.cachedAfterwards);
    EXPECT_TRUE(startupLines().empty());
  }
}

TEST_F(StartupTest, WithoutASubscriptionNothingIsFetched) {
  restore();
  ASSERT_EQ(provider->current()->phase(), core::SubscriptionPhase::empty);
  run();
  EXPECT_EQ(startup->phase(), StartupPhase::ready);
  // An empty subscription has nothing to wait for either: ready is reached without advancing the
  // clock.
  EXPECT_TRUE(client.requests().isEmpty());
  EXPECT_EQ(engine->count("refresh"), 1) << "the engine probe still runs";
  EXPECT_EQ(marker.takes.size(), 1u);
}

TEST_F(StartupTest, WithoutAShownCatalogStartupWaitsForTheRefreshAtMostEightSeconds) {
  struct Case {
    const char* name;
    std::optional<core::Duration> answersAfter;  // none: the server never answers
    // The earlier of the answer and the eight-second limit: 8 s without an answer, 3 s when it
    // comes after 3 s.
    core::Duration movesOnAfter;
  };
  const std::vector<Case> cases = {
      {"never answers", std::nullopt, 8s},
      {"answers in 3 s", 3s, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    debug.lines.clear();
    provider = std::make_unique<core::SubscriptionProvider>(client, store, scheduler);
    startup = make(containerProbe());
    Phases seen;
    listening = startup->state().listen([&](const StartupState& s) { seen.push_back(s.phase); });
    marker.takes.clear();
    // Start-up runs only after this has started the fetch, and no virtual time passes in between,
    // so both are measured from the same moment.
    storeSubscription(false, c.answersAfter);
    ASSERT_EQ(provider->current()->manifest(), nullptr);
    ASSERT_NE(provider->current()->phase(), core::SubscriptionPhase::empty);

    const auto began = scheduler.elapsed();
    run();
    // Stops one millisecond short, at 7,999 ms or 2,999 ms, to show that start-up is still in
    // manifest; the next millisecond takes it through engine to ready.
    advance(c.movesOnAfter - 1ms);
    EXPECT_EQ(seen, (Phases{StartupPhase::cache, StartupPhase::manifest}));
    // The marker is asked after the wait, so a reconnect cannot begin before the catalog is there
    // or given up on.
    EXPECT_TRUE(marker.takes.empty());
    advance(1ms);
    EXPECT_EQ(seen, (Phases{StartupPhase::cache, StartupPhase::manifest, StartupPhase::engine,
                            StartupPhase::ready}));
    EXPECT_EQ(scheduler.elapsed() - began, c.movesOnAfter);
    ASSERT_EQ(marker.takes.size(), 1u);
    EXPECT_TRUE(startupLines().empty());

    // Giving up the wait does not cancel the request: a late answer still brings the provider to
    // ready with a manifest.
    if (!c.answersAfter) {
      EXPECT_TRUE(client.holding(keyUrl())) << "the refresh goes on by itself";
      client.release(keyUrl(), answer());
      settle();
      EXPECT_EQ(provider->current()->phase(), core::SubscriptionPhase::ready);
      ASSERT_NE(provider->current()->manifest(), nullptr);
    }
  }
}

TEST_F(StartupTest, AMarkerThatAsksForItReconnectsOnceWithoutWaitingForTheTunnel) {
  marker.answer = true;
  // The fake engine needs 5 s to connect, which leaves time to see start-up ready while the tunnel
  // is still connecting.
  engine->starts = {{FakeTunnelEngine::Start::connect, "", 5s}};
  restore();
  run();
  EXPECT_EQ(startup->phase(), StartupPhase::ready);
  ASSERT_EQ(marker.takes.size(), 1u);
  EXPECT_EQ(marker.takes[0].build, kBuild);
  EXPECT_EQ(marker.takes[0].now, scheduler.now());
  EXPECT_EQ(shown(), core::TunnelState::connecting);

  advance(5s);
  EXPECT_EQ(shown(), core::TunnelState::connected);
  EXPECT_EQ(engine->count("start"), 1);
  EXPECT_EQ(journalCount("info: connect: "), 1);
  EXPECT_EQ(controller().userActions(), 1u) << "a connect by the user";

  // The marker would still answer yes, so only the notifier's own guard against a second run keeps
  // this from connecting again.
  startup->run();
  advance(1min);
  EXPECT_EQ(marker.takes.size(), 1u) << "a second run does nothing";
  EXPECT_EQ(engine->count("start"), 1);
}

TEST_F(StartupTest, AMarkerThatSaysNoLeavesTheTunnelDown) {
  restore();
  run();
  EXPECT_EQ(marker.takes.size(), 1u);
  // A minute passes so that a start made late would be counted too.
  advance(1min);
  EXPECT_EQ(engine->count("start"), 0);

  // No marker can be set in this run at all.
  auto withoutMarker = std::make_unique<StartupNotifier>(
      scheduler, [this]() -> core::SubscriptionProvider& { return *provider; }, containerProbe(),
      [] { return nullptr; }, [this] { return controller().connect(); }, kBuild, scheduler.clock());
  // The marker function returns null here; run has to pass over the check and still end ready.
  withoutMarker->run();
  settle();
  EXPECT_EQ(withoutMarker->phase(), StartupPhase::ready);
  EXPECT_EQ(engine->count("start"), 0);
}

TEST_F(StartupTest, AFailingEngineProbeIsIgnored) {
  struct Case {
    const char* name;
    bool cannotBeMade;
  };
  for (const Case& c : {Case{"probe fails", false}, Case{"probe cannot be made", true}}) {
    SCOPED_TRACE(c.name);
    rebuild(prefs());
    marker.takes.clear();
    marker.answer = true;
    // Makes the engine's refresh fail, which is the call the container's probe makes.
    engine->refreshFailure = "helper not running";
    StartupNotifier::EngineProbe probe = containerProbe();
    if (c.cannotBeMade) {
      // This lambda is no coroutine, so it throws while being called, before there is a task to
      // await. The other case fails inside the task; both ways must be ignored.
      probe = []() -> QCoro::Task<core::TunnelStatusPtr> {
        throw UnimplementedError("tunnelEngineProvider");
      };
    }
    startup = make(std::move(probe));
    // Starts are compared as a difference, so those of the case before do not count.
    const int startsBefore = engine->count("start");
    restore();
    run();
    EXPECT_EQ(startup->phase(), StartupPhase::ready);
    EXPECT_EQ(marker.takes.size(), 1u) << "the reconnect check still runs";
    // Unlike a failure in the steps of the next test, a failed probe is not even printed.
    EXPECT_TRUE(startupLines().empty());
    engine->refreshFailure.reset();
    advance(1min);
    EXPECT_EQ(engine->count("start") - startsBefore, 1);
    // Takes the tunnel down so that the next case does not begin connected.
    auto stop = launch(controller().disconnect());
    advance(1min);
  }
}

TEST_F(StartupTest, AFailureInAStepIsPrintedAndEndsStartupReady) {
  struct Case {
    const char* name;
    bool serviceMissing;
    std::optional<std::string> markerFailure;
    const char* line;
    // Shows how far start-up got: without a provider it stops before the engine step, so 0; a
    // failing marker check comes after it, so 1.
    int probes;
  };
  const std::vector<Case> cases = {
      {"no subscription provider", true, std::nullopt,
       "startup: UnimplementedError: subscriptionServiceProvider", 0},
      {"marker check fails", false, "preferences unreadable", "startup: preferences unreadable", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    debug.lines.clear();
    rebuild(prefs());
    marker.takes.clear();
    // The answer is yes, so a start would show if the failure were ignored.
    marker.answer = true;
    marker.failure = c.markerFailure;
    restore();
    // Built by hand instead of with make, because the provider function has to throw in one case.
    startup = std::make_unique<StartupNotifier>(
        scheduler,
        [this, missing = c.serviceMissing]() -> core::SubscriptionProvider& {
          if (missing) throw UnimplementedError("subscriptionServiceProvider");
          return *provider;
        },
        containerProbe(), [this] { return &marker; }, [this] { return controller().connect(); },
        kBuild, scheduler.clock());
    std::vector<StartupPhase> seen;
    auto watching =
        startup->state().listen([&](const StartupState& state) { seen.push_back(state.phase); });
    const int probesBefore = engine->count("refresh");
    run();
    // An UnimplementedError is printed with its type name before the entry's name, a
    // std::runtime_error with its bare message.
    EXPECT_EQ(startupLines(), std::vector<QString>{c.line});
    EXPECT_EQ(seen.back(), StartupPhase::ready);
    EXPECT_EQ(startup->phase(), StartupPhase::ready);
    EXPECT_EQ(engine->count("refresh") - probesBefore, c.probes);
    // The missing provider ends the steps before the marker is reached, so its take is not used
    // up.
    EXPECT_EQ(marker.takes.size(), c.serviceMissing ? 0u : 1u);
    advance(1min);
    EXPECT_EQ(engine->count("start"), 0) << "no reconnect after a failed check";
  }
}

}  // namespace
}  // namespace testing
}  // namespace qox::app
