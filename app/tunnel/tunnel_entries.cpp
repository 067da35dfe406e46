// The tunnel's container entries: the engine and its statuses, the attempt's cells, the
// controller, the session clock, the control API's secret and port, and the home screen's issue
// and actions.
#include "app/tunnel/tunnel_entries.h"

#include "core/engine/tunnel_engine.h"
#include "qox/build_settings.h"
#include "windows_engine/windows_tunnel_engine.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/derived_state.h"
#include "app/container/overrides.h"
#include "app/container/unimplemented_error.h"
#include "app/feature_records/feature_entries.h"
#include "app/network/network_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/server_unavailable_notifier.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_gave_up_notifier.h"
#include "app/supervision/watchdog_holding_notifier.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/clash_secret.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/shown_tunnel_status.h"
#include "app/tunnel/tunnel_controller.h"
#include "core/engine/session_clock.h"
#include "core/network/catalog_addresses.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "windows_engine/clash_api_settings.h"

namespace qox::app {

using namespace std::chrono_literals;
using core::TunnelState;
using core::TunnelStatusPtr;

namespace {

// The engine's first status query: run once, its outcome kept for every awaiter.
struct EngineProbe {
  // Set for success and failure alike; error tells the two apart.
  bool done = false;
  TunnelStatusPtr status;
  std::exception_ptr error;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> waiters;

  // done is set first, so a caller arriving now does not queue. The list is emptied before it is
  // walked, so code run by a waiter cannot change the list under the loop.
  void finish() {
    done = true;
    for (auto& waiter : std::exchange(waiters, {})) waiter->setValue(core::Done{});
  }
};

// What the entries have made so far, one set for each container. The raw pointers refer to objects
// the container owns; null means not made yet.
struct TunnelSlots {
  // Shared with the clean-up registered in tunnelEngineProvider, which needs the engine when it
  // disposes of it.
  std::shared_ptr<core::TunnelEngine> engine;
  std::shared_ptr<EngineProbe> probe;
  std::optional<std::string> secret;
  State<TunnelStatusPtr>* tunnelStatus = nullptr;
  DerivedState<TunnelStatusPtr>* tunnelState = nullptr;
  State<bool>* attemptInFlight = nullptr;
  CancelledNotifier* cancelled = nullptr;
  // Same type as cancelled but a separate mark: set after a start that timed out, not by the user.
  CancelledNotifier* startStalled = nullptr;
  State<std::optional<ConnectFailure>>* connectFailure = nullptr;
  TunnelController* controller = nullptr;
  core::SessionClock* sessionClock = nullptr;
  CatalogAddressesLookup catalogAddresses;
  Nat64Discovery nat64Discovery;
  DerivedState<std::optional<HomeIssue>>* homeIssue = nullptr;
  DerivedState<std::optional<PendingKind>>* pendingKind = nullptr;
  State<std::optional<HomeIssue>>* retryingIssue = nullptr;
  State<std::optional<PendingKind>>* pendingKindNotifier = nullptr;
  HomeActions* homeActions = nullptr;
};

// A cell holding the latest value a stream delivered, starting from `initial`.
template <typename T>
State<T>& follow(AppContainer& c, T initial, core::EventStream<T>& stream) {
  struct Follower {
    explicit Follower(T value) : cell(std::move(value)) {}
    State<T> cell;
    // Declared after the cell and so destroyed before it.
    core::Subscription changes;
  };
  // The follower is placed in the container before listening, because the listener keeps the
  // cell's address.
  auto& follower = c.own(std::make_unique<Follower>(std::move(initial)));
  follower.changes = stream.listen([cell = &follower.cell](const T& value) { cell->set(value); });
  return follower.cell;
}

// Started without an awaiter: keeps the outcome for the awaiters instead of losing it.
QCoro::Task<> runProbe(core::TunnelEngine& engine, std::shared_ptr<EngineProbe> probe) {
  try {
    probe->status = co_await engine.refreshStatus();
  } catch (...) {
    probe->error = std::current_exception();
  }
  // Reached after success and after an exception, so awaiters are released either way.
  probe->finish();
}

// The probe is stored before the query runs. The returned task is dropped: a QCoro task starts
// when called and goes on without its task object, and the coroutine holds its own share of the
// probe.
void startProbe(AppContainer& c, TunnelSlots& s) {
  s.probe = std::make_shared<EngineProbe>();
  runProbe(tunnelEngineProvider(c), s.probe);
}

}  // namespace

// Makes the engine on first use and hands out the same one afterwards.
core::TunnelEngine& tunnelEngineProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.engine) return *s.engine;
  // The helper-driven engine unless the entry gives another.
  auto engine = c.overrides().tunnelEngine
                    ? c.overrides().tunnelEngine()
                    : std::make_shared<core::WindowsTunnelEngine>(c.scheduler());
  // An override may yield no engine. Nothing has been stored at this point, so a later call tries
  // again.
  if (!engine) throw UnimplementedError("tunnelEngineProvider");
  // Disposed in its place in the reverse order of making.
  c.keep(std::shared_ptr<void>(nullptr, [engine](void*) { engine->dispose(); }));
  // Moved last: the clean-up above has already taken its own copy, and a shared_ptr runs its
  // deleter even for a null pointer.
  s.engine = std::move(engine);
  return *s.engine;
}

QCoro::Task<TunnelStatusPtr> engineProbeProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  // Called for its effect: making the status cell is what starts the probe, and s.probe is null
  // before that.
  tunnelStatusProvider(c);
  // A shared copy keeps the probe alive across the wait.
  auto probe = s.probe;
  if (!probe->done) {
    auto waiter = std::make_shared<core::OneShot<core::Done>>(c.scheduler());
    probe->waiters.push_back(waiter);
    co_await waiter->wait();
  }
  // The stored exception is thrown to each awaiter, also to those who ask long after the query
  // failed.
  if (probe->error) std::rethrow_exception(probe->error);
  co_return TunnelStatusPtr(probe->status);  // a copy: the probe serves every awaiter
}

State<TunnelStatusPtr>& tunnelStatusProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.tunnelStatus) return *s.tunnelStatus;
  auto& engine = tunnelEngineProvider(c);
  // The stream is followed before the probe starts, so a status sent during the first query is not
  // missed. The cell holds null until the stream delivers something.
  s.tunnelStatus = &follow<TunnelStatusPtr>(c, nullptr, engine.statusStream());
  startProbe(c, s);
  return *s.tunnelStatus;
}

// Combines the engine's status with the attempt's marks and the network state. Other entries, such
// as the issue and the session clock, build on this shown status rather than on the engine's.
State<TunnelStatusPtr>& tunnelStateProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.tunnelState) return s.tunnelState->cell();
  auto& engine = tunnelEngineProvider(c);
  auto& status = tunnelStatusProvider(c);
  auto& cancelled = cancelledProvider(c).state();
  auto& stalled = startStalledProvider(c).state();
  auto& inFlight = attemptInFlightProvider(c);
  auto& online = isOnlineProvider(c);
  // The slot's address is taken, not its value: the slot is still null while the derived state is
  // being made, and previous is then null.
  DerivedState<TunnelStatusPtr>** self = &s.tunnelState;
  auto derived = std::make_unique<DerivedState<TunnelStatusPtr>>([&, self] {
    return shownTunnelStatus(TunnelStateInputs{
        .latest = status.get(),
        .engineStatus = engine.status(),
        .cancelled = cancelled.get(),
        .startStalled = stalled.get(),
        .attemptInFlight = inFlight.get(),
        .isOnline = online.get(),
        .previous = *self ? (*self)->get() : nullptr,
    });
  });
  // Each cell the derivation reads is watched. engine.status() is no cell, but it counts just
  // until the stream has delivered its first status.
  derived->watch(status);
  derived->watch(cancelled);
  derived->watch(stalled);
  derived->watch(inFlight);
  derived->watch(online);
  s.tunnelState = &c.own(std::move(derived));
  return s.tunnelState->cell();
}

// True from connect's start until its sequence ends or is superseded; TunnelController writes it.
State<bool>& attemptInFlightProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.attemptInFlight, [] { return std::make_unique<State<bool>>(false); });
}

CancelledNotifier& cancelledProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.cancelled, [&c] { return std::make_unique<CancelledNotifier>(c); });
}

// Marked by a timed-out start and cleared by the next connect.
CancelledNotifier& startStalledProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.startStalled, [&c] { return std::make_unique<CancelledNotifier>(c); });
}

State<std::optional<ConnectFailure>>& connectFailureProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.connectFailure,
                [] { return std::make_unique<State<std::optional<ConnectFailure>>>(); });
}

TunnelController& tunnelControllerProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.controller, [&c] { return std::make_unique<TunnelController>(c); });
}

// The limit for a single start, not for a whole connect: with the default, each start gets its own
// 30 seconds.
core::Duration engineStartTimeoutProvider(AppContainer& c) {
  return c.overrides().engineStartTimeout.value_or(30s);
}

// The pause before a repeat: with the default, a failed start is followed by the next attempt 900
// ms later.
core::Duration retryDelayProvider(AppContainer& c) {
  return c.overrides().retryDelay.value_or(900ms);
}

// Chosen once and kept in the slot, so the returned reference stays valid after the call.
const CatalogAddressesLookup& catalogAddressesProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (!s.catalogAddresses) {
    s.catalogAddresses = c.overrides().catalogAddresses
                             ? c.overrides().catalogAddresses
                             : CatalogAddressesLookup([]() -> QCoro::Task<QStringList> {
                                 co_return core::catalogAddresses();
                               });
  }
  return s.catalogAddresses;
}

const Nat64Discovery& nat64DiscoveryProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (!s.nat64Discovery) {
    if (c.overrides().nat64Discovery) {
      s.nat64Discovery = c.overrides().nat64Discovery;
    } else {
      core::Scheduler& scheduler = c.scheduler();
      // Holds the scheduler by reference and not the container; each call runs a new discovery
      // with a new host lookup, and no result is kept here.
      s.nat64Discovery = [&scheduler] {
        return core::discoverNat64Prefix(scheduler, core::systemHostLookup(scheduler));
      };
    }
  }
  return s.nat64Discovery;
}

// Drives the session clock from the shown status, so a tunnel that is up but offline pauses the
// clock although the engine still says connected.
core::SessionClock& sessionClockProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.sessionClock) return *s.sessionClock;
  auto& shown = tunnelStateProvider(c);
  struct Wiring {
    core::SessionClock clock;
    core::Subscription statuses;
  };
  auto wiring = std::make_unique<Wiring>(Wiring{core::SessionClock(clockNowProvider(c)), {}});
  // Points into the heap object, so it stays right when the container takes over the unique_ptr
  // below.
  auto* clock = &wiring->clock;
  wiring->statuses = shown.listen(
      [clock](const TunnelStatusPtr& status) {
        switch (status->state) {
          case TunnelState::connected:
            // Connected, reconnecting, connected gives start, pause, resume, so the run goes on. A
            // repeated connected finds the run open and changes nothing.
            if (clock->paused()) {
              clock->resume();
            } else if (!clock->runOpen()) {
              clock->start();
            }
            break;
          case TunnelState::reconnecting:
            clock->pause();
            break;
          case TunnelState::disconnected:
          // Both end the run, so the next connected starts a new one.
          case TunnelState::error:
            clock->reset();
            break;
          // Neither starts nor ends a run.
          case TunnelState::connecting:
            break;
        }
      },
      true);
  c.own(std::move(wiring));
  s.sessionClock = clock;
  return *clock;
}

// Generated on first need and then kept, so repeated starts build their profiles with the same
// secret. An override wins and is not copied into the slot.
const std::string& clashApiSecretProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (c.overrides().clashApiSecret) return *c.overrides().clashApiSecret;
  if (!s.secret) s.secret = generateClashSecret();
  return *s.secret;
}

// Without an override the port is looked up each time it is used, because it depends on the
// profile the engine has applied by then.
core::ControlApiPort controlApiPortProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (c.overrides().controlApiPort) return *c.overrides().controlApiPort;
  return core::ControlApiPort([tunnel = &s, alive = c.lifetime()] {
    // The lifetime is tested first: the slots belong to the container and must not be read once it
    // is gone. An engine not made yet is not made here.
    if (alive.expired() || !tunnel->engine) return core::kDefaultClashPort;
    const std::optional<core::AppliedProfile> applied = tunnel->engine->applied();
    // With no applied profile, or a port of 0, the default port is used.
    return applied && applied->controlPort > 0 ? applied->controlPort : core::kDefaultClashPort;
  });
}

// The issue a retry keeps on screen; homeIssueProvider falls back to it when its inputs give none.
State<std::optional<HomeIssue>>& _retryingIssueProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.retryingIssue,
                [] { return std::make_unique<State<std::optional<HomeIssue>>>(); });
}

// The wording set by a running home action; pendingKindProvider lets it win over the attempt flag.
State<std::optional<PendingKind>>& _pendingKindNotifierProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.pendingKindNotifier,
                [] { return std::make_unique<State<std::optional<PendingKind>>>(); });
}

// Gathers the cells behind the home screen's issue and derives it again as they change.
State<std::optional<HomeIssue>>& homeIssueProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.homeIssue) return s.homeIssue->cell();
  auto& snapshot = subscriptionSnapshotProvider(c);
  auto& failure = connectFailureProvider(c);
  auto& shown = tunnelStateProvider(c);
  auto& online = isOnlineProvider(c);
  auto& unavailable = serverUnavailableProvider(c);
  auto& holding = watchdogHoldingProvider(c);
  auto& gaveUp = watchdogGaveUpProvider(c);
  auto& update = appUpdateProvider(c);
  auto& retrying = _retryingIssueProvider(c);
  const bool blocks = updateBlocksConnectProvider(c);
  // blocks is captured by value because it is a local of this function; the references name
  // objects that live on in the container.
  auto derived = std::make_unique<DerivedState<std::optional<HomeIssue>>>([&, blocks] {
    const auto& snap = snapshot.get();
    // Without a snapshot or a manifest both manifest flags are false, which leads to the servers
    // issue unless an earlier one matches.
    const auto* manifest = snap ? snap->manifest() : nullptr;
    const auto issue = derivedIssue(HomeIssueInputs{
        .shown = shown.get()->state,
        .updateBlocksConnect = blocks,
        .updateRequired = update.get() && update.get()->required,
        .failure = failure.get(),
        .isOnline = online.get(),
        .phase = snap ? snap->phase() : core::SubscriptionPhase::empty,
        .hasManifest = manifest != nullptr,
        .hasLocations = manifest && !manifest->locations().empty(),
        .serverUnavailable = unavailable.marked(),
        .watchdogHolding = holding.holding(),
        .watchdogGaveUp = gaveUp.gaveUp(),
    });
    // A freshly derived issue wins over the kept one, so a retry that runs into another problem
    // shows that problem.
    return issue ? issue : retrying.get();
  });
  // An input read above but not watched here would leave a stale issue on screen;
  // updateBlocksConnect is missing because it is read once.
  derived->watch(snapshot);
  derived->watch(failure);
  derived->watch(shown);
  derived->watch(online);
  derived->watch(unavailable.state());
  derived->watch(holding);
  derived->watch(gaveUp);
  derived->watch(update);
  derived->watch(retrying);
  s.homeIssue = &c.own(std::move(derived));
  return s.homeIssue->cell();
}

// Follows the issue entry, so during one attempt the wording can change, for example to
// waitingPermission when a permission issue appears.
State<std::optional<PendingKind>>& pendingKindProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  if (s.pendingKind) return s.pendingKind->cell();
  auto& action = _pendingKindNotifierProvider(c);
  auto& inFlight = attemptInFlightProvider(c);
  auto& issue = homeIssueProvider(c);
  auto derived = std::make_unique<DerivedState<std::optional<PendingKind>>>(
      [&] { return pendingKindFor(action.get(), inFlight.get(), issue.get()); });
  derived->watch(action);
  derived->watch(inFlight);
  derived->watch(issue);
  s.pendingKind = &c.own(std::move(derived));
  return s.pendingKind->cell();
}

HomeActions& homeActionsProvider(AppContainer& c) {
  auto& s = c.entrySlots<TunnelSlots>();
  return c.lazy(s.homeActions, [&c] { return std::make_unique<HomeActions>(c); });
}

}  // namespace qox::app
