#pragma once
// The account feature's container entries (its state as the router reads it is
// accountStateProvider in app/feature_records/feature_entries.h).

namespace qox::app {

class AppContainer;
class IosAccountApi;
class IosAccountController;
class IosSessionStore;
class NativeLegalStore;

// The account controller, made on first use.
IosAccountController& iosAccountProvider(AppContainer& c);
// The account's saved session, legal receipts and service client.
IosSessionStore& iosSessionStoreProvider(AppContainer& c);
NativeLegalStore& nativeLegalStoreProvider(AppContainer& c);
// The account-service client; one over the built-in roots and the site host without the
// override.
IosAccountApi& iosAccountApiProvider(AppContainer& c);

}  // namespace qox::app
