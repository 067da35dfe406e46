#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/prefs/prefs_store.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "tests/app/state/fake_online_monitor.h"
#include "tests/app/state/fake_subscription_service.h"
#include "tests/app/state/fake_tunnel_engine.h"
#include "tests/app/state/memory_prefs_store.h"
#include "tests/app/state/test_manifest.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {

inline void PrintTo(const ConnectFailure& f, std::ostream* os) {
  *os << connectFailureKindName(f.kind) << " \"" << f.message << "\""
      << (f.retryable ? " retryable" : " final");
}

}  // namespace qox::app

namespace qox::core {

inline void PrintTo(TunnelState state, std::ostream* os) { *os << tunnelStateName(state); }

}  // namespace qox::core

namespace qox::app::testing {

using namespace std::chrono_literals;

// A vless outbound of the test catalogs.
nlohmann::ordered_json vless(const std::string& tag, const std::string& server);

// A catalog document of these locations and this sing-box profile, read as the app reads it.
std::shared_ptr<const core::AppManifest> catalogOf(nlohmann::ordered_json locations,
                                                   nlohmann::ordered_json singbox);
// A catalog with two locations: "nl" served by "nl-1", "de" by "de-1"; the profile's "qox"
// selector chooses between "auto", "nl-1" and "de-1".
std::shared_ptr<const core::AppManifest> twoLocations();
// A catalog whose profile the app refuses.
std::shared_ptr<const core::AppManifest> unsupportedProfile();
// A catalog without locations.
std::shared_ptr<const core::AppManifest> noLocations();

// An operation the test started, and how it ended.
struct Running {
  bool done = false;
  std::exception_ptr error;
};

// Starts the operation; the test moves time to let it run.
std::shared_ptr<Running> launchTask(QCoro::Task<> task);

// A root container over a fake engine, monitor and subscription owner on virtual time, with a
// ready catalog and the data consent given.
class TunnelFixture : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "Zq8mW2xR7tLp4KvN9sHd3JfB6yGc1QeA";

  TunnelFixture();
  ~TunnelFixture() override;

  // Replaces the container (call before anything uses it).
  void rebuild(core::UserPrefs prefs);
  static core::UserPrefs prefs(bool consent = true, const QString& location = "auto");

  // Starts an operation; the test moves time to let it run.
  std::shared_ptr<Running> launch(QCoro::Task<> task);
  void settle() { scheduler.runPending(); }
  void advance(core::Duration d) { scheduler.advance(d); }

  // A probe of the running tunnel on "auto" found every exit dead while the direct way
  // answered: the server mark goes up (the tunnel must be connected).
  void markServerUnavailable();
  bool serverMarked() { return serverUnavailableProvider(*container).marked(); }

  // The journal as "level: message" lines.
  std::vector<std::string> journal() const;
  int journalCount(const std::string& prefix) const;

  AppContainer& c() { return *container; }
  TunnelController& controller() { return tunnelControllerProvider(*container); }
  core::TunnelState shown() { return tunnelStateProvider(*container).get()->state; }
  const std::optional<ConnectFailure>& failure() {
    return connectFailureProvider(*container).get();
  }

  qox::testing::FakeScheduler scheduler;
  std::shared_ptr<FakeTunnelEngine> engine = std::make_shared<FakeTunnelEngine>(scheduler);
  std::shared_ptr<FakeOnlineMonitor> monitor = std::make_shared<FakeOnlineMonitor>(scheduler);
  std::shared_ptr<FakeSubscriptionService> service =
      std::make_shared<FakeSubscriptionService>(scheduler);
  std::shared_ptr<MemoryPrefsStore> prefsStore = std::make_shared<MemoryPrefsStore>();
  std::shared_ptr<core::EventJournal> eventJournal =
      std::make_shared<core::EventJournal>(scheduler.clock());
  int settles = 0;
  // The app's end of "qox/system", given to the container when set before rebuild().
  std::shared_ptr<core::MethodChannel> systemChannel;
  // Makes the NAT64 discovery fail, so that a connect raises.
  bool nat64Fails = false;
  // Changes the container's overrides at each rebuild, after the fixture set its own.
  std::function<void(Overrides&)> extraOverrides;
  std::unique_ptr<AppContainer> container;
};

}  // namespace qox::app::testing
