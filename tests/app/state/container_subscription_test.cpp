// The root container over the real subscription provider: the entries reach the very provider
// and store the entry gave, the snapshot cell follows what the provider emits, and a connect
// builds its profile from the catalog the provider verified.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/network/connectivity_network_monitor.h"
#include "app/prefs/prefs_store.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"
#include "fake_connectivity_source.h"
#include "tests/app/state/fake_tunnel_engine.h"
#include "tests/core/subscription/provider_fixture.h"
#include "tests/support/unowned.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::SubscriptionPhase;
using core::testing::keyUrl;

using qox::testing::unowned;

// Reads as if nothing was ever saved and drops writes, so the preferences in a test are those
// given through initialUserPrefs.
class MemoryPrefs final : public PrefsStore {
 public:
  QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
  QCoro::Task<> write(QString) override { co_return; }
};

// Puts a real AppContainer on top of the provider and store of ProviderTest, and replaces what
// would reach the platform: the engine, connectivity, preferences and address lookups.
class ContainerSubscriptionTest : public core::testing::ProviderTest {
 protected:
  ContainerSubscriptionTest() {
    core::UserPrefs::Changes consent;
    consent.dataConsent = true;
    consent.ruDirect = false;
    Overrides overrides;
    // Store and provider belong to the base fixture, so the container gets them without ownership.
    // They outlive it because base members are destroyed after those of this class.
    overrides.subscriptionStore = unowned(store);
    overrides.subscriptionService = unowned(*provider);
    overrides.prefsStore = std::make_shared<MemoryPrefs>();
    overrides.initialUserPrefs = core::UserPrefs::defaults().copyWith(consent);
    // The monitor and engine are declared further down, but default member initializers run before
    // the constructor body, so both already exist here.
    overrides.networkMonitor = monitor;
    overrides.tunnelEngine = [this] { return engine; };
    overrides.nat64Discovery = []() -> QCoro::Task<std::optional<core::Nat64Prefix>> {
      co_return std::nullopt;
    };
    overrides.catalogAddresses = []() -> QCoro::Task<QStringList> {
      co_return QStringList{"198.51.100.7/32"};
    };
    container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
  }
  ~ContainerSubscriptionTest() override {
    // The container goes first, then settle() runs what its teardown left queued while the
    // monitor, the engine and the base fixture are still alive.
    container.reset();
    settle();
  }

  // Declared before the monitor, whose initializer reads it; members are initialized in
  // declaration order.
  std::shared_ptr<testing::FakeConnectivitySource> connectivity =
      std::make_shared<testing::FakeConnectivitySource>();
  std::shared_ptr<ConnectivityNetworkMonitor> monitor =
      std::make_shared<ConnectivityNetworkMonitor>(scheduler, connectivity);
  std::shared_ptr<testing::FakeTunnelEngine> engine =
      std::make_shared<testing::FakeTunnelEngine>(scheduler);
  std::unique_ptr<AppContainer> container;
};

TEST_F(ContainerSubscriptionTest, TheSnapshotCellFollowsTheProviderAndAConnectUsesItsCatalog) {
  // Addresses are compared, not values: the entries must hand out the given objects and not copies
  // or instances of their own.
  EXPECT_EQ(&subscriptionStoreProvider(*container), &store);
  EXPECT_EQ(&subscriptionServiceProvider(*container), provider.get());

  store.record = active();
  // The answer arrives after two seconds of virtual time, which leaves a window where only the
  // stored catalog can be shown.
  client.answer(keyUrl(), ok({.location = "de-fra"}), 2s);
  auto& snapshot = subscriptionSnapshotProvider(*container);
  run(provider->restore());
  settle();
  EXPECT_EQ(snapshot.get(), current());
  EXPECT_EQ(snapshot.get()->phase(), SubscriptionPhase::loading);
  EXPECT_EQ(shownLocation(snapshot.get()), "nl-ams") << "the stored catalog shows at once";

  // Moves exactly to the moment of the answer: the phase goes from loading to ready and the
  // location from the stored nl-ams to the fetched de-fra.
  scheduler.advance(2s);
  settle();
  EXPECT_EQ(snapshot.get(), current());
  EXPECT_EQ(snapshot.get()->phase(), SubscriptionPhase::ready);
  EXPECT_EQ(shownLocation(snapshot.get()), "de-fra");

  run(tunnelControllerProvider(*container).connect());
  settle();
  // Asserted rather than expected, since the check below indexes the first configuration.
  ASSERT_EQ(engine->count("start"), 1);
  ASSERT_EQ(engine->configurations.size(), 1u);
  EXPECT_NE(engine->configurations[0].dump().find("203.0.113.5"), std::string::npos)
      << "the profile comes from the verified catalog";
}

}  // namespace
}  // namespace qox::app
