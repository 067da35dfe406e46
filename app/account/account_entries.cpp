// The root container's entries of the account feature.
#include "app/account/account_entries.h"

#include "qox/build_settings.h"

#include <memory>

#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_session_store.h"
#include "app/account/native_legal_store.h"
#include "app/account/secure_native_legal_store.h"
#include "app/account/secure_session_store.h"
#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "core/network/pinned_http_client.h"
#include "core/runtime/scheduler.h"
#include "core/store/account_data_store.h"

namespace qox::app {
namespace {

// The slots are plain pointers, null until the matching provider first runs. The objects come from
// factories that hand a unique_ptr to c.lazy, so nothing here deletes them.
struct AccountSlots {
  IosAccountController* accountController = nullptr;
  AccountStateSource* ownAccount = nullptr;
  IosSessionStore* sessionStore = nullptr;
  NativeLegalStore* legalStore = nullptr;
  IosAccountApi* accountApi = nullptr;
};

}  // namespace

IosAccountController& iosAccountProvider(AppContainer& c) {
  auto& s = c.entrySlots<AccountSlots>();
  return c.lazy(s.accountController, [&c] { return std::make_unique<IosAccountController>(c); });
}

// The order of the tests decides: an override wins even with account mode on, then the controller,
// then SignedOutAccount. With account mode off this path does not build the controller, so no
// session restore is posted.
AccountStateSource& accountStateProvider(AppContainer& c) {
  auto& s = c.entrySlots<AccountSlots>();
  if (c.overrides().accountState) return *c.overrides().accountState;
  // This is the same instance that iosAccountProvider gives, so readers of the state and callers
  // of the account operations see one account.
  if (iosAccountEnabledProvider(c)) return iosAccountProvider(c);
  return c.lazy(s.ownAccount, [] { return std::make_unique<SignedOutAccount>(); });
}

IosSessionStore& iosSessionStoreProvider(AppContainer& c) {
  auto& s = c.entrySlots<AccountSlots>();
  return c.lazy<IosSessionStore>(s.sessionStore, [&c] {
    // The saved session and the legal receipts are separate stores laid over the same
    // accountDataStoreProvider entry.
    return std::make_unique<SecureSessionStore>(accountDataStoreProvider(c));
  });
}

NativeLegalStore& nativeLegalStoreProvider(AppContainer& c) {
  auto& s = c.entrySlots<AccountSlots>();
  return c.lazy<NativeLegalStore>(s.legalStore, [&c] {
    return std::make_unique<SecureNativeLegalStore>(accountDataStoreProvider(c));
  });
}

IosAccountApi& iosAccountApiProvider(AppContainer& c) {
  auto& s = c.entrySlots<AccountSlots>();
  // The override is looked up on every call, ahead of the slot, so no real client is built while
  // one is set.
  if (c.overrides().iosAccountApi) return *c.overrides().iosAccountApi;
  // Its own client: a manager is never shared between services (each keeps its own trust).
  return c.lazy(s.accountApi, [&c] {
    // The flag true selects the "android" path segment and the "/account/from-app/" links.
    return std::make_unique<IosAccountApi>(c.scheduler(), core::httpClientTrustingOnly(), true,
                                           QString::fromUtf8(build::kSiteHost));
  });
}

}  // namespace qox::app
