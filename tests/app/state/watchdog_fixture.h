#pragma once

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/network/connectivity_network_monitor.h"
#include "app/platform/vpn_settings.h"
#include "app/subscription/subscription_state.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/tunnel_down_alert.h"
#include "app/supervision/tunnel_watchdog.h"
#include "core/runtime/method_channel.h"
#include "core/subscription/subscription_provider.h"
#include "tests/app/state/fake_connectivity_source.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/catalog/test_catalog_key.h"
#include "tests/core/subscription/fake_manifest_client.h"
#include "tests/core/subscription/memory_subscription_store.h"

namespace qox::core {

inline void PrintTo(ExitsVerdict verdict, std::ostream* os) { *os << name(verdict); }

}  // namespace qox::core

namespace qox::app {

inline void PrintTo(WatchdogOutcome outcome, std::ostream* os) {
  *os << watchdogOutcomeName(outcome);
}

}  // namespace qox::app

namespace qox::app::testing {

// What the control API answers for one probe of a tag.
struct Verdict {
  Verdict(core::ExitsVerdict exits = core::ExitsVerdict::alive,
          core::PathHealth health = core::PathHealth::healthy,
          core::Duration takes = core::Duration::zero())
      : exits(exits), health(health), takes(takes) {}
  core::ExitsVerdict exits;
  // What a transfer proof finds; a probe without transfer never proves.
  core::PathHealth health;
  core::Duration takes;
};

// The standings the watchdog tests give a tag: no answer at all, every exit dead, exits alive
// without a transfer proof, and healthy.
inline const Verdict kUnreachable{core::ExitsVerdict::unreachable, core::PathHealth::unreachable};
inline const Verdict kDead{core::ExitsVerdict::allDead, core::PathHealth::unreachable};
inline const Verdict kAliveNoProof{core::ExitsVerdict::alive, core::PathHealth::unreachable};
inline const Verdict kHealthy{core::ExitsVerdict::alive, core::PathHealth::healthy};

struct ProbeCall {
  std::string tag;
  bool transfer;
  core::Duration at;
  bool serverMarked;  // the server mark when the probe started
};

struct RouteCall {
  bool direct;
  core::Duration at;
};

// The real watchdog over the real tunnel controller (fake engine), the real subscription
// provider (scripted catalog server), the real network monitor (scripted connectivity), the
// real server mark and the real tray alert over a method channel whose runner end records
// every call. The control API is scripted: probe verdicts per tag, catalog-route and selector
// answers. Time is virtual; ticks come every 30 s from the moment the watchdog is made.
class WatchdogFixture : public TunnelFixture {
 protected:
  static constexpr const char* kNoConnection = "No connection, the VPN is holding traffic";
  static constexpr const char* kNotActive = "Access is not active";

  WatchdogFixture();
  ~WatchdogFixture() override;

  // A catalog with "nl" served by "nl-1" and "de" by "de-1", the selector "qox" over "auto";
  // with the backup split, "de-1" forms "auto-fallback" and "auto" keeps "nl-1".
  nlohmann::ordered_json catalog(bool backup) const;
  // Makes the catalog the subscription (the provider and the container show it).
  void useCatalog(bool backup);
  // The next fetch of the catalog answers so.
  void answerCatalog(core::ManifestResult result);
  core::ManifestOk ok(bool backup) const;

  // Makes the watchdog now; the ticks start with it.
  void makeWatchdog();
  // Starts over for the next case of a table: no watchdog, a new engine, journal and
  // container with the location selected, nothing recorded.
  void fresh(const QString& location = "auto");
  // A connect by the user that the engine accepts; the tunnel is connected from now.
  void connect();
  // The link outside the tunnel: [wifi] or [vpn] only.
  void setLink(bool up);

  // Every probe of the tag answers so from now on.
  void standing(const std::string& tag, Verdict verdict) { _standing[tag] = verdict; }
  // The next probes of the tag answer so (in place of what was scripted before), then the
  // standing answer again.
  void script(const std::string& tag, std::vector<Verdict> verdicts);

  std::vector<std::string> watchdogLines() const;
  int watchdogCount(const std::string& line) const;
  // The runner's calls on "qox/system": "show: <title>" or "clear".
  std::vector<std::string> notices() const;
  std::vector<core::Duration> probeTimes(const std::string& tag) const;
  std::vector<core::Duration> routeTimes(bool direct) const;

  // Runs one check at once and gives its outcome once it ended.
  WatchdogOutcome checkNow();
  // Starts one check; its outcome is there once it ended.
  std::shared_ptr<std::optional<WatchdogOutcome>> startCheck();
  core::Duration now() const { return scheduler.elapsed(); }

  core::testing::TestCatalogKey key{"test-catalog-key"};
  core::testing::FakeManifestClient client{scheduler, core::CatalogTrustStore({key.trusted()})};
  core::testing::MemorySubscriptionStore store;
  core::SubscriptionProvider provider{client, store, scheduler};
  std::shared_ptr<FakeConnectivitySource> connectivity = std::make_shared<FakeConnectivitySource>();
  ConnectivityNetworkMonitor link{scheduler, connectivity};
  std::unique_ptr<SubscriptionState> subscriptions;
  NativeOperationFence fence;
  std::unique_ptr<ServerUnavailableNotifier> mark;

  std::pair<std::shared_ptr<core::MethodChannel>, std::shared_ptr<core::MethodChannel>> system =
      core::MethodChannel::makePair("qox/system", scheduler);
  std::pair<std::shared_ptr<core::MethodChannel>, std::shared_ptr<core::MethodChannel>>
      engineChannel = core::MethodChannel::makePair("qox/engine", scheduler);
  std::vector<core::MethodCall> runnerCalls;
  core::Duration runnerDelay{0};  // how long the runner takes to answer
  VpnSettings settings{system.first, engineChannel.first};
  std::unique_ptr<TunnelDownAlert> alert;

  core::EventStream<core::Done> ticks{scheduler};
  core::Timer ticking;
  std::vector<ProbeCall> probes;
  std::vector<RouteCall> routes;
  std::deque<bool> routeAnswers;                           // then true
  std::deque<std::optional<std::string>> selectorAnswers;  // then "auto"
  int selectorCalls = 0;
  bool autoReturnActive = false;
  int provenBack = 0;
  std::unique_ptr<TunnelWatchdog> watchdog;

 private:
  Verdict _next(const std::string& tag);
  void _makeMark();

  std::map<std::string, Verdict> _standing;
  std::map<std::string, std::deque<Verdict>> _scripted;
  mutable std::map<std::string, std::string> _bodies;
};

}  // namespace qox::app::testing
