// The routing's container entries: the router, the incoming links, the entry animation's state
// and the import link waiting for the key screen.
#include "app/routing/routing_entries.h"

#include <memory>
#include <vector>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/link_stream.h"
#include "app/routing/router.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "core/runtime/scheduler.h"

namespace qox::app {
namespace {

// Starts with null slots, one per provider below; each provider passes its slot and a factory to
// the container's lazy.
struct RoutingSlots {
  Router* router = nullptr;
  LinkStream* emptyLinks = nullptr;
  EntryNotifier* entry = nullptr;
  State<std::optional<std::string>>* pendingImportLink = nullptr;
};

}  // namespace

Router& routerProvider(AppContainer& c) {
  auto& s = c.entrySlots<RoutingSlots>();
  return c.lazy(s.router, [&c] {
    auto& snapshot = subscriptionSnapshotProvider(c);
    auto& entry = entryProvider(c);
    const bool accountMode = iosAccountEnabledProvider(c);
    // The account provider is asked only in account mode. Otherwise the pointer stays null, the
    // redirect's account fields keep their defaults and no account trigger is added.
    AccountStateSource* account = accountMode ? &accountStateProvider(c) : nullptr;
    // The inputs are read anew at each call, from references to the snapshot and the entry taken
    // here, so both must outlive the router.
    auto router =
        std::make_unique<Router>(c.scheduler(), [&snapshot, &entry, account, accountMode] {
          RouterInputs inputs;
          inputs.redirect.accountMode = accountMode;
          const auto& shown = snapshot.get();
          inputs.redirect.phase = shown ? shown->phase() : core::SubscriptionPhase::empty;
          if (account) {
            const IosAccountState& state = account->state().get();
            inputs.redirect.signedIn = state.access.has_value();
            // Without access the legal step counts as required, so a signed-out account gives
            // signedIn false and legalRequired true.
            inputs.redirect.legalRequired = !state.access || state.access->legalRequired;
            inputs.redirect.deletionPending = state.deletionPending;
          }
          inputs.entryGrowing = entry.current().phase == EntryPhase::growing;
          return inputs;
        });
    // Startup is a trigger although the inputs above do not read it. The entry is the reverse: its
    // phase is read, but it is no trigger here.
    router->refreshOn(snapshot);
    router->refreshOn(startupProvider(c).state());
    if (account) router->refreshOn(account->state());
    return router;
  });
}

LinkStream& deepLinkStreamProvider(AppContainer& c) {
  auto& s = c.entrySlots<RoutingSlots>();
  // The override is looked at on each call and wins over the slot, which then stays untouched.
  if (c.overrides().deepLinkStream) return *c.overrides().deepLinkStream;
  return c.lazy(s.emptyLinks, [] {
    // The source drops its listener and returns no subscriptions, so it never delivers a link.
    return std::make_unique<LinkStream>(
        [](LinkStream::Listener) { return std::vector<core::Subscription>{}; });
  });
}

EntryNotifier& entryProvider(AppContainer& c) {
  auto& s = c.entrySlots<RoutingSlots>();
  return c.lazy(s.entry, [] { return std::make_unique<EntryNotifier>(); });
}

State<std::optional<std::string>>& pendingImportLinkProvider(AppContainer& c) {
  auto& s = c.entrySlots<RoutingSlots>();
  return c.lazy(s.pendingImportLink,
                [] { return std::make_unique<State<std::optional<std::string>>>(); });
}

}  // namespace qox::app
