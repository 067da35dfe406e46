/*
 * Covers SubscriptionState, which offers the subscription store, service, stream, snapshot,
 * manifest URL and legacy recheck as entries, and the LegacyRecheck timer behind the last one.
 * Snapshots flow from the provider through the stream entry to the snapshot entry; each one also
 * makes the URL entry read the store again and arms or disarms the recheck. Network changes arrive
 * through the monitor and can start a recheck at once. Nothing here waits for real time: tests
 * script the server, change the snapshot or connectivity, and advance the scheduler.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/container/unimplemented_error.h"
#include "app/network/connectivity_network_monitor.h"
#include "app/subscription/legacy_recheck.h"
#include "app/subscription/subscription_state.h"
#include "core/subscription/subscription_store_exception.h"
#include "fake_connectivity_source.h"
#include "tests/core/subscription/provider_fixture.h"
#include "tests/support/unowned.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::LegacySubscription;
using core::SubscriptionPhase;
using core::SubscriptionProvider;
using core::SubscriptionRecord;
using core::SubscriptionSnapshot;
using core::SubscriptionSnapshotRef;
using core::testing::FakeManifestClient;
using core::testing::keyUrl;

using qox::testing::unowned;

// The real provider over a scripted catalog server and a store in memory, the real network
// monitor over a connectivity source the test drives, all on virtual time.
class SubscriptionStateTest : public core::testing::ProviderTest {
 protected:
  // The store, provider and monitor stay the fixture's own and must outlive the state. The empty
  // last value leaves the recheck interval at its default of 120 s.
  SubscriptionState::Sources sources() {
    return {unowned(store), unowned(*provider), [this]() -> NetworkMonitor& { return monitor; },
            std::nullopt};
  }

  // Settles after the push, so the effects of the change can be checked right after the call.
  void setOnline(bool online) {
    connectivity->push({online ? ConnectivityResult::wifi : ConnectivityResult::none});
    settle();
  }

  // A record carried over from the previous layout, without a catalog of its own.
  void storeLegacy() { store.record = SubscriptionRecord(0, LegacySubscription{keyUrl(), {}}); }

  // Counts requests since the client was made, so tests compare it with an earlier count.
  qsizetype fetches() const { return client.requests().size(); }

  std::shared_ptr<testing::FakeConnectivitySource> connectivity =
      std::make_shared<testing::FakeConnectivitySource>();
  ConnectivityNetworkMonitor monitor{scheduler, connectivity};
  // Declared last and so destroyed first, while the monitor and provider it uses still exist.
  std::unique_ptr<SubscriptionState> state =
      std::make_unique<SubscriptionState>(scheduler, sources());
};

TEST_F(SubscriptionStateTest, EntriesWithoutTheirServicesNameTheMissingEntry) {
  struct Case {
    const char* entry;
    bool store;
    bool service;
    std::function<void(SubscriptionState&)> use;
    const char* missing;
  };
  const std::vector<Case> cases = {
      {"store", false, true, [](auto& s) { s.subscriptionStoreProvider(); },
       "subscriptionStoreProvider"},
      {"service", true, false, [](auto& s) { s.subscriptionServiceProvider(); },
       "subscriptionServiceProvider"},
      {"stream", true, false, [](auto& s) { s.subscriptionProvider(); },
       "subscriptionServiceProvider"},
      {"snapshot", true, false, [](auto& s) { s.subscriptionSnapshotProvider(); },
       "subscriptionServiceProvider"},
      {"url without service", true, false, [](auto& s) { s.manifestUrlProvider(); },
       "subscriptionServiceProvider"},
      {"url without store", false, true, [](auto& s) { s.manifestUrlProvider(); },
       "subscriptionStoreProvider"},
      {"recheck", true, false, [](auto& s) { s.legacyRecheckProvider(); },
       "subscriptionServiceProvider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto given = sources();
    if (!c.store) given.store.reset();
    if (!c.service) given.service.reset();
    // Built outside the try block: a missing service must not stop construction, only the use of
    // an entry that needs it.
    SubscriptionState partial(scheduler, std::move(given));
    try {
      c.use(partial);
      ADD_FAILURE() << "no error";
    } catch (const UnimplementedError& e) {
      // The stream, snapshot and recheck entries name the service they rest on, not themselves,
      // which points to what has to be supplied.
      EXPECT_EQ(e.message(), c.missing);
      EXPECT_EQ(e.text(), std::string("UnimplementedError: ") + c.missing);
    }
  }
  EXPECT_EQ(state->legacyRecheckIntervalProvider(), 120s);
}

TEST_F(SubscriptionStateTest, TheSnapshotIsTheProvidersCurrentUntilTheStreamDelivers) {
  store.record = active();
  // Holding the fetch keeps the provider in loading, with the stored catalog on show.
  client.hold(keyUrl());
  run(provider->restore());
  ASSERT_EQ(current()->phase(), core::SubscriptionPhase::loading);

  auto& snapshot = state->subscriptionSnapshotProvider();
  EXPECT_EQ(snapshot.get(), current()) << "the stored catalog restore showed";
  EXPECT_EQ(shownLocation(snapshot.get()), "nl-ams");
  // The stream entry has no value until something is delivered, whereas the snapshot entry already
  // falls back to the provider's current one.
  EXPECT_TRUE(state->subscriptionProvider().get().isLoading());
  EXPECT_FALSE(state->subscriptionProvider().get().value());

  std::vector<SubscriptionSnapshotRef> seen;
  auto listening = snapshot.listen([&](const SubscriptionSnapshotRef& s) { seen.push_back(s); });
  // Snapshots delivered up to here, during restore, came before the listener and are left out of
  // the comparison.
  const auto before = delivered.size();
  client.release(keyUrl(), ok({.location = "de-fra"}));
  settle();

  ASSERT_EQ(seen.size(), delivered.size() - before);
  // Each delivered snapshot reaches the listener once and in order, none dropped or doubled.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], delivered[before + i]);
  EXPECT_EQ(snapshot.get(), current());
  EXPECT_EQ(current()->phase(), core::SubscriptionPhase::ready);
  EXPECT_FALSE(current()->cached());
  EXPECT_TRUE(state->subscriptionProvider().get().hasData());
  EXPECT_EQ(state->subscriptionProvider().get().value(), current());
}

TEST_F(SubscriptionStateTest, TheManifestUrlFollowsTheStoreAfterEachSnapshot) {
  store.record = active();
  // Asking for the entry starts its first read of the store, which settle then lets finish.
  auto& url = state->manifestUrlProvider();
  settle();
  ASSERT_TRUE(url.get().hasData());
  EXPECT_EQ(*url.get().value(), keyUrl());

  // Both reads after forget's two snapshots fail: the error keeps the last known URL.
  store.readFailures.push_back(
      std::make_exception_ptr(core::SubscriptionStoreException("read", "EIO")));
  store.readFailures.push_back(
      std::make_exception_ptr(core::SubscriptionStoreException("read", "EIO")));
  run(provider->forget());
  settle();
  // Error and value stand side by side: the failed read is reported, but the URL known before it
  // is still there.
  ASSERT_TRUE(url.get().hasError());
  EXPECT_THROW(std::rethrow_exception(url.get().error()), core::SubscriptionStoreException);
  EXPECT_EQ(*url.get().value(), keyUrl());

  // The next snapshot reads again and finds the NoSubscription that forget wrote.
  store.readFailures.clear();
  const QUrl other = keyUrl(0, "OtherKey_12345");
  // The import cannot reach the server, which leaves a link that is stored but not confirmed.
  client.answer(other, FakeManifestClient::transportFailure(other));
  run(provider->importManifestUrl(other));
  settle();
  ASSERT_TRUE(url.get().hasData()) << "the refused first import stored a pending link";
  EXPECT_EQ(*url.get().value(), other);

  run(provider->forget());
  settle();
  ASSERT_TRUE(url.get().hasData());
  // Two levels: the outer value says the store was read, the inner one is empty because there is
  // no URL. Checking only one would confuse "not read yet" with "no subscription".
  ASSERT_TRUE(url.get().value());
  EXPECT_FALSE(*url.get().value()) << "absent after forget";
}

TEST_F(SubscriptionStateTest, ACarriedOverSubscriptionIsRecheckedUntilConfirmed) {
  storeLegacy();
  // The recheck is made on first use, so it is asked for before restore to see it go from disarmed
  // to armed.
  auto& recheck = state->legacyRecheckProvider();
  EXPECT_FALSE(recheck.armed()) << "no timer before a snapshot says legacyPending";
  run(provider->restore());
  settle();
  ASSERT_EQ(current()->phase(), core::SubscriptionPhase::legacyPending);
  EXPECT_TRUE(recheck.armed());
  const auto afterRestore = fetches();

  // One second short of the 120 s period; the next second completes it.
  scheduler.advance(119s);
  EXPECT_EQ(fetches(), afterRestore) << "the first tick comes one period after arming";
  scheduler.advance(1s);
  // No answer is scripted yet, so the tick only has to cause some request and leaves the phase at
  // legacyPending.
  EXPECT_GT(fetches(), afterRestore);
  EXPECT_EQ(current()->phase(), core::SubscriptionPhase::legacyPending);
  EXPECT_TRUE(recheck.armed());

  const auto afterTick = fetches();
  client.answer(keyUrl(), ok());
  scheduler.advance(120s);
  // With a good answer a single request is enough to confirm the subscription.
  EXPECT_EQ(fetches(), afterTick + 1);
  EXPECT_EQ(current()->phase(), core::SubscriptionPhase::ready);
  EXPECT_FALSE(recheck.armed()) << "disarmed once confirmed";
  // Confirmation also rewrites the stored record from the legacy kind to an active one, so it
  // lasts beyond this run.
  EXPECT_TRUE(std::holds_alternative<core::ActiveSubscription>(store.record->kind()));

  // Five more periods without a request show that the timer is really gone.
  scheduler.advance(10min);
  EXPECT_EQ(fetches(), afterTick + 1);
}

TEST_F(SubscriptionStateTest, WhileOfflineTicksWaitAndComingOnlineRechecksAtOnce) {
  storeLegacy();
  auto& recheck = state->legacyRecheckProvider();
  run(provider->restore());
  settle();
  setOnline(false);
  const auto offline = fetches();

  // 360 s are three periods of 120 s. The timer stays armed throughout; its ticks merely skip the
  // fetch.
  scheduler.advance(360s);
  EXPECT_EQ(fetches(), offline) << "three ticks while offline call nothing";
  EXPECT_TRUE(recheck.armed());

  // The clock does not move here, so the new request comes from the network change and not from a
  // tick.
  setOnline(true);
  EXPECT_GT(fetches(), offline) << "coming online refreshes without a tick";
  EXPECT_EQ(current()->phase(), core::SubscriptionPhase::legacyPending);

  const auto activeTimers = scheduler.activeTimers();
  state.reset();
  // The recheck belongs to the state, so its timer goes with it; one left running could fire into
  // a destroyed object.
  EXPECT_EQ(scheduler.activeTimers(), activeTimers - 1) << "disposal cancels the timer";
}

TEST_F(SubscriptionStateTest, OnlineChangesOutsideLegacyPendingRefreshNothing) {
  store.record = active();
  client.answer(keyUrl(), ok());
  auto& recheck = state->legacyRecheckProvider();
  run(provider->restore());
  settle();
  ASSERT_EQ(current()->phase(), core::SubscriptionPhase::ready);
  const auto before = fetches();

  setOnline(false);
  // The same change from offline to online causes a refresh while legacyPending, but must not in
  // ready.
  setOnline(true);
  scheduler.advance(10min);
  EXPECT_EQ(fetches(), before);
  EXPECT_FALSE(recheck.armed());
}

TEST_F(SubscriptionStateTest, OneTimerRunsPerStretchOfLegacyPending) {
  using P = core::SubscriptionPhase;
  struct Case {
    const char* name;
    std::vector<P> phases;
    std::vector<bool> armed;  // after each snapshot
    // Timers made over the whole case. Pending twice in a row keeps the first timer, so 1;
    // pending, loading, pending cancels it and makes another, so 2.
    std::uint64_t timers;
  };
  const std::vector<Case> cases = {
      {"pending twice, then ready",
       {P::legacyPending, P::legacyPending, P::ready},
       {true, true, false},
       1},
      {"ready, then pending", {P::ready, P::legacyPending}, {false, true}, 1},
      {"a fetch in between re-arms",
       {P::legacyPending, P::loading, P::legacyPending},
       {true, false, true},
       2},
      {"never pending", {P::empty, P::unreachable, P::deleting}, {false, false, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cell set by hand takes the place of the provider's snapshots, so phases can follow in an
    // order chosen by the case. It starts empty, which arms nothing.
    State<SubscriptionSnapshotRef> snapshot{core::SubscriptionSnapshot::empty()};
    // The scheduler is shared by all cases, hence the difference at the end.
    const auto made = scheduler.timersMade();
    LegacyRecheck recheck(
        scheduler, unowned(*provider), snapshot, [this]() -> NetworkMonitor& { return monitor; },
        120s);
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
      // A new snapshot is made each time, so a repeated legacyPending is still a change to the
      // cell and reaches the recheck.
      snapshot.set(core::SubscriptionSnapshot::make(c.phases[i]));
      EXPECT_EQ(recheck.armed(), c.armed[i]) << "after snapshot " << i;
    }
    EXPECT_EQ(scheduler.timersMade() - made, c.timers);
  }
}

}  // namespace
}  // namespace qox::app
