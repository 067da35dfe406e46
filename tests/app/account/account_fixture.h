#pragma once

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/account_entries.h"
#include "app/account/ios_account_controller.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/supervision_entries.h"
#include "core/subscription/subscription_provider.h"
#include "tests/app/account/scripted_account_api.h"
#include "tests/app/state/fake_online_monitor.h"
#include "tests/app/state/fake_tunnel_engine.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/core/catalog/test_catalog_key.h"
#include "tests/core/subscription/fake_manifest_client.h"
#include "tests/core/subscription/memory_account_data_store.h"
#include "tests/core/subscription/memory_subscription_store.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {

void PrintTo(const IosAccountState& state, std::ostream* os);

}  // namespace qox::app

namespace qox::app::testing {

using Json = nlohmann::ordered_json;

// The account controller in a root container over real parts: the real tunnel controller over
// the fake engine, the real subscription provider over a scripted catalog server and a store in
// memory (so the stored manifest URL really changes on import), the secure store's account
// values in memory, and a scripted account service. Time is virtual.
class AccountFixture : public ::testing::Test {
 public:
  static constexpr const char* kEmail = "user@example.com";
  static constexpr const char* kKey = "AbCdEf_Gh-12345678";
  static constexpr const char* kOtherKey = "ZyXwVu_Ts-87654321";
  static constexpr const char* kToken = "token-1";

  AccountFixture();
  ~AccountFixture() override;

  // Replaces the container with one whose account client is the given one.
  void useApi(std::shared_ptr<IosAccountApi> client);
  // A new container over the same parts, with no saved session (for the next case of a table).
  void fresh();
  // A new container over the same parts, as a restart of the app finds them; the states the new
  // controller publishes while it restores are kept in `published`. Another client may be given.
  void restart(std::shared_ptr<IosAccountApi> client = nullptr);
  // Saves a session as an earlier run did.
  void saveSession(const Json& session);
  static Json sessionJson(const char* key = kKey, const char* token = kToken);

  // The key's manifest URL under a built-in base.
  static QUrl urlOf(const char* key, int base = 0);
  // The catalog server answers every fetch of the key's URLs with the test catalog.
  void serveCatalog(const char* key);
  // Makes the key's primary URL the stored subscription, as an earlier import did.
  void subscribeTo(const char* key);
  std::optional<QUrl> storedUrl() const;
  // Connects the tunnel through the tunnel controller (the subscription must be ready).
  void connectTunnel();
  core::TunnelState tunnel() const;

  // The signed test catalog the server answers with.
  core::ManifestOk catalog() const;

  // Service replies.
  static Json accessJson(const char* key = kKey, bool legalRequired = false,
                         const char* email = kEmail);
  static Json verifyReply(const char* token = kToken, const char* key = kKey,
                          bool legalRequired = false, const char* email = kEmail,
                          std::optional<std::string> legalReceipt = std::nullopt);
  // Scripts a successful verify.
  void acceptCode(const char* token = kToken, const char* key = kKey, bool legalRequired = false,
                  const char* email = kEmail);
  // Signs in and lets everything settle.
  void signedIn(const char* token = kToken, const char* key = kKey);
  // Runs the operation and lets it settle.
  void perform(QCoro::Task<> task);
  // Signed in, with a deletion the service holds as pending under the receipt it gives.
  std::string deletionPending();

  IosAccountController& account() { return iosAccountProvider(*container); }
  const IosAccountState& state() { return account().state().get(); }
  std::shared_ptr<Running> launch(QCoro::Task<> task);
  void settle() { scheduler.runPending(); }
  std::int64_t fence() { return nativeOperationFenceProvider(*container).value(); }
  // The saved session, parsed; none when nothing is saved.
  std::optional<Json> savedSession() const;

  qox::testing::FakeScheduler scheduler;
  core::testing::TestCatalogKey catalogKey{"test-catalog-key"};
  core::testing::FakeManifestClient client{scheduler,
                                           core::CatalogTrustStore({catalogKey.trusted()})};
  std::shared_ptr<core::testing::MemorySubscriptionStore> store =
      std::make_shared<core::testing::MemorySubscriptionStore>();
  std::shared_ptr<core::SubscriptionProvider> provider =
      std::make_shared<core::SubscriptionProvider>(client, *store, scheduler);
  std::shared_ptr<FakeTunnelEngine> engine = std::make_shared<FakeTunnelEngine>(scheduler);
  std::shared_ptr<FakeOnlineMonitor> monitor = std::make_shared<FakeOnlineMonitor>(scheduler);
  std::shared_ptr<MemoryPrefsStore> prefsStore = std::make_shared<MemoryPrefsStore>();
  std::shared_ptr<core::testing::MemoryAccountDataStore> accountData =
      std::make_shared<core::testing::MemoryAccountDataStore>(scheduler);
  std::shared_ptr<core::EventJournal> journal =
      std::make_shared<core::EventJournal>(scheduler.clock());
  std::shared_ptr<ScriptedAccountApi> api = std::make_shared<ScriptedAccountApi>(scheduler);
  std::unique_ptr<AppContainer> container;
  // A test's own entries for the containers made from now on (fresh, useApi, restart).
  std::function<void(Overrides&)> moreOverrides;
  // Every state the controller published, in order.
  std::vector<IosAccountState> published;

 private:
  void _build(std::shared_ptr<IosAccountApi> client, bool keepPublished = false);

  core::Subscription _listening;
  mutable std::optional<std::string> _body;
};

// The access record of the service's replies above.
inline IosAccess accessOf(const char* key = AccountFixture::kKey, bool legalRequired = false,
                          const char* email = AccountFixture::kEmail) {
  return IosAccess::fromJson(AccountFixture::accessJson(key, legalRequired, email));
}

// One case of a table of scenarios: it arranges, acts and checks on a fresh fixture.
struct EdgeCase {
  const char* name;
  std::function<void(AccountFixture&)> run;
};

inline void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class AccountEdgeCaseTest : public AccountFixture,
                            public ::testing::WithParamInterface<EdgeCase> {};

}  // namespace qox::app::testing
