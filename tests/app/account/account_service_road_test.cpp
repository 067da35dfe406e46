#include <gtest/gtest.h>

#include "app/account/account_entries.h"
#include "app/account/ios_account_api.h"
#include "core/network/pinned_http_client.h"
#include "tests/app/account/account_fixture.h"
#include "tests/standins/account-service/account_service_standin.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_pki.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

// The account's roads end to end over the real account client and real TLS on loopback against
// the account-service stand-in.
class AccountServiceRoadTest : public AccountFixture {
 protected:
  AccountServiceRoadTest() { useApi(standInClient()); }

  // A real account client of the stand-in, trusting only its root.
  std::shared_ptr<IosAccountApi> standInClient() {
    return std::make_shared<IosAccountApi>(
        scheduler, core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()}), true,
        service.siteHost());
  }

  // Signed in with the code the stand-in e-mailed, the key bound.
  void signedInAtService() {
    // The order matters: the account and the key's catalog must exist before the sign-in imports
    // the key, and the code can be read only after sendCode has made the service issue one. The
    // helper returns void because ASSERT_* leaves a function with a plain return.
    service.addAccount(kEmail, kKey);
    serveCatalog(kKey);
    run(iosAccountApiProvider(*container).sendCode(kEmail));
    launch(account().signIn(kEmail, *service.signInCode(kEmail), NativeLegalInput{}));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(state().access);
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return qox::testing::runTask(std::move(task), &scheduler);
  }
  // Gives false if the state has not come to rest within ten seconds. restoring is checked as well
  // as busy so that the wait also covers a restart.
  bool settled() {
    return qox::testing::runUntil([this] { return !state().busy && !state().restoring; }, 10s,
                                  &scheduler);
  }

  // root stands before service because members are initialised in order of declaration and service
  // takes its server certificate from root.
  qox::testing::TestPki root = qox::testing::TestPki::root("account service root");
  qox::testing::AccountServiceStandIn service{root.issueServer()};
};

TEST_F(AccountServiceRoadTest, ATypedCodeSignsInAndImportsTheKeysPrimaryManifestUrl) {
  service.addAccount(kEmail, kKey);
  serveCatalog(kKey);
  IosAccountApi& client = iosAccountApiProvider(*container);
  client.setAcceptLanguage("ru");
  // The address is given with leading spaces and capitals, yet the code is looked up under kEmail,
  // so it has to be normalised on the way. 60 is the number of seconds to wait before asking for
  // another code.
  EXPECT_EQ(run(client.sendCode("  User@Example.com")), 60);
  const std::optional<std::string> code = service.signInCode(kEmail);
  ASSERT_TRUE(code);

  auto signingIn = launch(account().signIn(kEmail, *code, NativeLegalInput{}));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(state().access) << ::testing::PrintToString(state());
  EXPECT_EQ(state().access->key, kKey);
  EXPECT_FALSE(state().access->legalRequired) << "the acceptance went with the code";
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(storedUrl(), urlOf(kKey));
  EXPECT_EQ(provider->current()->phase(), core::SubscriptionPhase::ready);

  const auto verifies = service.requestsTo("email/verify");
  ASSERT_EQ(verifies.size(), 1);
  EXPECT_EQ(verifies.first().header("Accept-Language"), "ru");
  const auto saved = savedSession();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(service.tokenValid((*saved)["token"].get<std::string>()));
  EXPECT_EQ(accountData->legalReceipts.count(kEmail), 1u);

  // The session is refreshed from the service; a running tunnel stays up on the same key.
  connectTunnel();
  // Counted once the tunnel is up, so that only a stop caused by the refresh would raise it.
  const int stops = engine->count("stop");
  service.account(kEmail)->daysLeft = 3;
  launch(account().refresh());
  // Waits for the new day count itself, which shows that the service's fresh answer has reached
  // the state.
  ASSERT_TRUE(qox::testing::runUntil(
      [this] { return state().access && state().access->daysLeft == 3; }, 10s, &scheduler));
  EXPECT_EQ(tunnel(), core::TunnelState::connected);
  EXPECT_EQ(engine->count("stop"), stops);
}

TEST_F(AccountServiceRoadTest, AWrongCodeShowsCodeInvalid) {
  run(iosAccountApiProvider(*container).sendCode(kEmail));
  // The service picks the code, so it could happen to be 000000; the other value is used then, and
  // the code sent is wrong in every run.
  const std::string wrong = *service.signInCode(kEmail) == "000000" ? "111111" : "000000";
  launch(account().signIn(kEmail, wrong, std::nullopt));
  ASSERT_TRUE(settled());
  EXPECT_EQ(state(), (IosAccountState{.error = "code_invalid"}));
}

TEST_F(AccountServiceRoadTest, ADeletionSavedBeforeItsRequestEndsPendingAndIsThenConfirmed) {
  signedInAtService();

  std::optional<std::string> savedWhenAsked;
  // Runs while the service handles the request and notes which receipt the saved session holds at
  // that moment. If the receipt were saved only after the reply, a crash in between would leave a
  // deletion under way that the app could no longer ask about. The comparison is exact, so
  // delete/status does not set it.
  service.onRequest([this, &savedWhenAsked](const QByteArray& endpoint, const auto&) {
    if (endpoint == "delete") savedWhenAsked = (*savedSession())["receipt"].get<std::string>();
  });
  service.setDeletionMode(qox::testing::AccountServiceStandIn::DeletionMode::pending);
  launch(account().deleteAccount());
  ASSERT_TRUE(settled());
  // access is filled from the state itself, so this comparison checks the other members only.
  EXPECT_EQ(state(), (IosAccountState{.deletionPending = true, .access = state().access}));
  ASSERT_EQ(service.deletions().size(), 1u);
  const std::string receipt = service.deletions().begin()->first;
  EXPECT_EQ(savedWhenAsked, receipt) << "the receipt was saved before the request";

  // The service has not finished yet: a check then leaves the deletion pending and counts as no
  // error.
  launch(account().checkDeletion());
  ASSERT_TRUE(settled());
  EXPECT_TRUE(state().deletionPending);
  EXPECT_EQ(state().error, std::nullopt);

  service.completeDeletion(receipt);
  launch(account().checkDeletion());
  ASSERT_TRUE(settled());
  EXPECT_EQ(state(), (IosAccountState{.deleted = true}));
  EXPECT_EQ(accountData->session, std::nullopt);
  EXPECT_EQ(storedUrl(), std::nullopt);
  const auto statuses = service.requestsTo("delete/status");
  // One status request for each checkDeletion() call. They carry the receipt and no bearer token,
  // so the deletion can still be followed once the session has ended.
  ASSERT_EQ(statuses.size(), 2);
  EXPECT_EQ(statuses.last().header("X-Deletion-Receipt"), QByteArray::fromStdString(receipt));
  EXPECT_TRUE(statuses.last().header("Authorization").isNull());
}

TEST_F(AccountServiceRoadTest, AKeyChangeAnsweredPendingIsCheckedUntilTheNewKeyIsImported) {
  signedInAtService();
  connectTunnel();

  launch(account().startRotation());
  ASSERT_TRUE(settled());
  const std::optional<std::string> code = service.keyChangeCode(kEmail);
  ASSERT_TRUE(code);
  service.setKeyChangeMode(qox::testing::AccountServiceStandIn::KeyChangeMode::pending);
  // The lambda captures nothing and takes the code by value, because a coroutine keeps its
  // parameters in its own frame while captures stay in the lambda object.
  auto confirming = [](IosAccountController& account, std::string code) -> QCoro::Task<> {
    co_await account.rotate(std::move(code));
  };
  launch(confirming(account(), *code));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(state().rotationPending);
  ASSERT_EQ(service.keyOperations().size(), 1u);
  const auto& [id, operation] = *service.keyOperations().begin();
  EXPECT_EQ((*savedSession())["rotationId"], id);

  // The service must finish the operation first, since only then does the account show its new
  // key. That key's catalog has to be served before checkRotation(), which imports its URL.
  service.completeKeyOperation(id);
  const std::string newKey = service.account(kEmail)->key;
  serveCatalog(newKey.c_str());
  launch(account().checkRotation());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(state().access);
  EXPECT_EQ(state().access->key, newKey);
  EXPECT_FALSE(state().rotationPending);
  EXPECT_EQ(storedUrl(), urlOf(newKey.c_str()));
  EXPECT_EQ(tunnel(), core::TunnelState::disconnected) << "the old key's tunnel was stopped";
  // The id is cleared once the new key is in place; left there, it would make the finished change
  // look pending after a restart.
  EXPECT_EQ((*savedSession())["rotationId"], nullptr);
  const auto statuses = service.requestsTo("key/rotate/status");
  EXPECT_EQ(statuses.last().target,
            QByteArray(qox::testing::AccountServiceStandIn::kPrefix) +
                "key/rotate/status?operationId=" + QByteArray::fromStdString(id));
}

TEST_F(AccountServiceRoadTest, ARestartResumesTheSavedSessionAndAsksForItAgain) {
  signedInAtService();
  // The sign-in may have asked for the session already, so the test counts from here and expects
  // exactly one more request.
  const auto sessions = service.requestsTo("session").size();

  restart(standInClient());
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.front().access, state().access) << "the access shows before any request";
  ASSERT_TRUE(settled());
  EXPECT_EQ(service.requestsTo("session").size(), sessions + 1);
  ASSERT_TRUE(state().access);
  EXPECT_EQ(state().access->key, kKey);
  EXPECT_EQ(state().error, std::nullopt);
}

}  // namespace
}  // namespace qox::app::testing
