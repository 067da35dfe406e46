// The root container's entries of the account feature.
#include "qox/build_settings.h"

#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/secure_native_legal_store.h"
#include "app/account/secure_session_store.h"
#include "app/container/app_container.h"
#include "core/network/pinned_http_client.h"

namespace qox::app {

IosAccountController& AppContainer::iosAccountProvider() {
  return _lazy(_accountController,
               [this] { return std::make_unique<IosAccountController>(*this); });
}

AccountStateSource& AppContainer::accountStateProvider() {
  if (_overrides.accountState) return *_overrides.accountState;
  if (iosAccountEnabledProvider()) return iosAccountProvider();
  return _lazy(_ownAccount, [] { return std::make_unique<SignedOutAccount>(); });
}

IosSessionStore& AppContainer::iosSessionStoreProvider() {
  return _lazy<IosSessionStore>(_sessionStore, [this] {
    return std::make_unique<SecureSessionStore>(accountDataStoreProvider());
  });
}

NativeLegalStore& AppContainer::nativeLegalStoreProvider() {
  return _lazy<NativeLegalStore>(_legalStore, [this] {
    return std::make_unique<SecureNativeLegalStore>(accountDataStoreProvider());
  });
}

IosAccountApi& AppContainer::iosAccountApiProvider() {
  if (_overrides.iosAccountApi) return *_overrides.iosAccountApi;
  // Its own client: a manager is never shared between services (each keeps its own trust).
  return _lazy(_accountApi, [this] {
    return std::make_unique<IosAccountApi>(_scheduler, core::httpClientTrustingOnly(), true,
                                           QString::fromUtf8(build::kSiteHost));
  });
}

}  // namespace qox::app
