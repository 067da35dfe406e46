/*
 * Drives the account controller through sign-in, refresh and forced sign-out against a scripted
 * API, a fake tunnel engine and a scheduler whose time the test moves by hand. A typical test
 * queues replies, launches the controller's task, advances the scheduler so that the task can run,
 * then compares the published state with the saved session, the stored subscription URL and the
 * tunnel. Replies, holds and failures have to be queued before the call that consumes them. Short
 * scenarios sit in a table run by one parameterized test; those that need loops, helpers or the
 * container's lifetime are tests of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/account/ios_api_error.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/engine/profile_digest.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/app/account/account_fixture.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;

constexpr const char* kCode = "123456";

// GetParam() is one row of kSessionCases, and gtest builds a new fixture for each row, so rows
// share no state. A failed ASSERT inside a row returns from its lambda only, which is enough here
// because nothing follows the call.
TEST_P(AccountEdgeCaseTest, Holds) { GetParam().run(*this); }

// Signs in without legal input and gives the task five seconds of scheduler time. The verify reply
// must be queued beforehand, usually through acceptCode. A request that a test holds is still
// waiting when this returns.
void signInWith(AccountFixture& f) {
  f.launch(f.account().signIn(AccountFixture::kEmail, kCode, std::nullopt));
  f.scheduler.advance(5s);
}

const EdgeCase kSessionCases[] = {
    {"signIn while refresh runs does nothing",
     [](AccountFixture& f) {
       f.signedIn();
       // Holding the session request keeps the refresh unfinished and the state busy, which is the
       // condition under which the second sign-in has to be dropped.
       f.api->hold("session");
       f.api->next("session", AccountFixture::accessJson());
       f.launch(f.account().refresh());
       f.settle();
       ASSERT_TRUE(f.state().busy);
       // This reply must stay unused. If the sign-in ran, the verify count would become 2 and the
       // owner scope would be derived from token-2.
       f.acceptCode("token-2");
       signInWith(f);
       EXPECT_EQ(f.api->count("email/verify"), 1) << "only the first sign-in asked";
       f.api->release("session");
       f.scheduler.advance(5s);
       EXPECT_FALSE(f.state().busy);
       // The scope is a digest of a fixed prefix and the token, so it tells which token the
       // controller holds without exposing the token itself.
       EXPECT_EQ(f.account().reportOwnerScope(),
                 core::profileDigest(std::string("native-report-owner:") + AccountFixture::kToken));
     }},
    {"the same token again keeps the fence; a new one advances it and clears the report",
     [](AccountFixture& f) {
       f.signedIn();
       // Read after the first sign-in, so that one is not counted: repeating the same token leaves
       // the value at before, and token-2 moves it to before + 1.
       const auto before = f.fence();
       // Planted by hand so that clearing it can be seen. It must survive the repeated token and
       // vanish with the new one.
       f.accountData->report = "attempt";
       f.signedIn();
       EXPECT_EQ(f.fence(), before);
       EXPECT_EQ(f.accountData->report, "attempt");
       f.signedIn("token-2");
       EXPECT_EQ(f.fence(), before + 1);
       EXPECT_EQ(f.accountData->report, std::nullopt) << "the stored report attempt is cleared";
     }},
    {"another e-mail shows no access while busy; the same one in other capitals keeps it",
     [](AccountFixture& f) {
       f.signedIn();
       const IosAccess first = *f.state().access;
       f.acceptCode("token-2", AccountFixture::kKey, false, "other@example.com");
       signInWith(f);
       // Guards the indexing below. The expected sequence is busy with the old access, then busy
       // with none once the reply names another address, then the finished state.
       ASSERT_GE(f.published.size(), 3u);
       EXPECT_EQ(f.published[0], (IosAccountState{.busy = true, .access = first}));
       EXPECT_EQ(f.published[1], (IosAccountState{.busy = true}));
       EXPECT_EQ(f.state().access->email, "other@example.com");

       const IosAccess other = *f.state().access;
       f.published.clear();
       // Differs from the previous address in capitals and in leading spaces, and still counts as
       // the same account. The comparison ignores both, while the state shows the address exactly
       // as the reply spelled it.
       f.acceptCode("token-3", AccountFixture::kKey, false, "  OTHER@Example.COM");
       signInWith(f);
       for (const auto& shown : f.published) {
         // The finished state is skipped because it carries the new spelling and so would not
         // equal the earlier access.
         if (shown.busy) {
           EXPECT_EQ(shown.access, other) << "the old access stays shown";
         }
       }
       EXPECT_EQ(f.state().access->email, "  OTHER@Example.COM");
     }},
    {"a verify that owes legal acceptance shows it at once, saves, stops the tunnel, imports "
     "nothing",
     [](AccountFixture& f) {
       // The device starts with another key's subscription and a running tunnel, so the checks can
       // tell stopping the tunnel from replacing the subscription. The catalog of the new key is
       // served too, so a missing request for it means that no import was tried.
       f.subscribeTo(AccountFixture::kOtherKey);
       f.connectTunnel();
       f.serveCatalog(AccountFixture::kKey);
       f.acceptCode(AccountFixture::kToken, AccountFixture::kKey, true);
       signInWith(f);
       ASSERT_GE(f.published.size(), 2u);
       // The second published state is still busy, so the access that owes acceptance goes out
       // before the sign-in has finished its remaining work. The final state then shows the same
       // access.
       EXPECT_TRUE(f.published[1].busy);
       ASSERT_TRUE(f.published[1].access);
       EXPECT_TRUE(f.published[1].access->legalRequired) << "the router moves to the legal screen";
       EXPECT_EQ(f.state().access, f.published[1].access);
       EXPECT_EQ(f.state().error, std::nullopt);
       EXPECT_EQ((*f.savedSession())["token"], AccountFixture::kToken);
       EXPECT_EQ(f.tunnel(), TunnelState::disconnected);
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
       EXPECT_FALSE(f.client.requests().contains(AccountFixture::urlOf(AccountFixture::kKey)));
     }},
    {"a stored URL that is one of the key's keeps the tunnel up and only refreshes the catalog",
     [](AccountFixture& f) {
       f.serveCatalog(AccountFixture::kKey);
       // Stores the key's URL with index 1, so the check on storedUrl further down would notice a
       // sign-in that switched to another URL of the same key.
       auto importing =
           f.provider->importManifestUrl(AccountFixture::urlOf(AccountFixture::kKey, 1));
       f.settle();
       f.connectTunnel();
       // Taken after the import's own fetches, so the + 1 below stands for the sign-in's single
       // catalog request.
       const auto fetches = f.client.requests().size();
       f.acceptCode();
       signInWith(f);
       EXPECT_EQ(f.state(),
                 (IosAccountState{.access = IosAccess::fromJson(AccountFixture::accessJson())}));
       EXPECT_EQ(f.engine->count("stop"), 0);
       EXPECT_EQ(f.tunnel(), TunnelState::connected);
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey, 1));
       EXPECT_EQ(f.client.requests().size(), fetches + 1) << "one catalog refresh";
     }},
    {"a key without manifest URLs saves the session and shows access as failed",
     [](AccountFixture& f) {
       f.acceptCode(AccountFixture::kToken, "not a key");
       signInWith(f);
       // The state holds no access although the session was saved: saving does not depend on the
       // key being usable, but showing access does.
       EXPECT_EQ(f.state(), (IosAccountState{.error = "access"}));
       ASSERT_TRUE(f.savedSession());
       EXPECT_EQ((*f.savedSession())["access"]["key"], "not a key");
     }},
    {"a refused import shows access; the session stays and a later refresh binds again",
     [](AccountFixture& f) {
       f.client.answer(AccountFixture::urlOf(AccountFixture::kKey), core::ManifestNotFound{});
       f.acceptCode();
       signInWith(f);
       EXPECT_EQ(f.state().error, "access");
       EXPECT_EQ(f.state().access, std::nullopt);
       EXPECT_TRUE(f.savedSession());
       EXPECT_TRUE(f.account().reportOwnerScope()) << "the token was adopted";

       // Replaces the refusal with a working catalog. The refresh can use the token adopted above,
       // so no second sign-in is needed to bind the subscription.
       f.serveCatalog(AccountFixture::kKey);
       f.api->next("session", AccountFixture::accessJson());
       f.launch(f.account().refresh());
       f.scheduler.advance(5s);
       EXPECT_EQ(f.state(),
                 (IosAccountState{.access = IosAccess::fromJson(AccountFixture::accessJson())}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey));
     }},
    {"refresh answered account_deleted clears everything of the account",
     [](AccountFixture& f) {
       // Two receipts are stored so that the case proves the deletion is limited to the address of
       // the deleted account.
       f.accountData->legalReceipts["user@example.com"] = "receipt";
       f.accountData->legalReceipts["someone@example.com"] = "kept";
       f.signedIn();
       f.connectTunnel();
       f.api->next("session", ScriptedAccountApi::serviceError("account_deleted"));
       f.launch(f.account().refresh());
       f.scheduler.advance(5s);
       EXPECT_EQ(f.state(), (IosAccountState{.deleted = true}));
       EXPECT_EQ(f.accountData->legalReceipts.count("user@example.com"), 0u);
       EXPECT_EQ(f.accountData->legalReceipts.count("someone@example.com"), 1u);
       EXPECT_EQ(f.tunnel(), TunnelState::disconnected);
       EXPECT_EQ(f.engine->count("forget"), 1);
       EXPECT_EQ(f.storedUrl(), std::nullopt);
       EXPECT_EQ(f.provider->current()->phase(), core::SubscriptionPhase::empty);
       EXPECT_EQ(f.accountData->session, std::nullopt);
       EXPECT_EQ(f.account().reportOwnerScope(), std::nullopt);
     }},
    {"refresh while a key change is pending makes no session request",
     [](AccountFixture& f) {
       f.serveCatalog(AccountFixture::kKey);
       f.api->next("email/verify", AccountFixture::verifyReply());
       // The sign-in asks for the state of a key change after the verify reply. A pending answer
       // is saved with its operation id as rotationId, and no subscription is imported although
       // the catalog is available.
       f.api->next("key/rotate/status",
                   Json{{"state", "pending"}, {"operationId", std::string(32, 'a')}});
       signInWith(f);
       EXPECT_EQ(f.state(),
                 (IosAccountState{.rotationPending = true,
                                  .access = IosAccess::fromJson(AccountFixture::accessJson())}));
       EXPECT_EQ((*f.savedSession())["rotationId"], std::string(32, 'a'));
       EXPECT_EQ(f.storedUrl(), std::nullopt) << "the pending change decides the key";
       f.launch(f.account().refresh());
       f.scheduler.advance(5s);
       EXPECT_EQ(f.api->count("session"), 0);
     }},
    {"requireSignIn asks nothing; a tunnel that cannot stop reports vpn_stop and keeps the session",
     [](AccountFixture& f) {
       f.signedIn();
       f.connectTunnel();
       const auto calls = f.api->calls().size();
       const IosAccess shown = *f.state().access;
       // Queues one refusal. The first requireSignIn uses it up and must leave the access and the
       // session in place; the second finds none, stops the tunnel and clears both.
       f.engine->stops.push_back("the helper refused");
       f.launch(f.account().requireSignIn());
       f.scheduler.advance(5s);
       EXPECT_EQ(f.state(), (IosAccountState{.access = shown, .error = "vpn_stop"}));
       EXPECT_TRUE(f.savedSession());
       f.launch(f.account().requireSignIn());
       f.scheduler.advance(5s);
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_EQ(f.accountData->session, std::nullopt);
       EXPECT_EQ(f.storedUrl(), std::nullopt);
       // The count from before both calls still holds, so neither the failed nor the successful
       // sign-out contacted the API.
       EXPECT_EQ(f.api->calls().size(), calls);
     }},
    {"reportOwnerScope is none signed out and differs between tokens",
     [](AccountFixture& f) {
       EXPECT_EQ(f.account().reportOwnerScope(), std::nullopt);
       f.signedIn();
       const auto first = f.account().reportOwnerScope();
       ASSERT_TRUE(first);
       EXPECT_EQ(first->size(), 64u);
       f.signedIn("token-2");
       EXPECT_NE(f.account().reportOwnerScope(), first);
     }},
};

// gtest allows only letters, digits and underscores in test names, so the descriptive sentences
// cannot serve. Rows are named by position, such as Case0, and inserting a row renames those after
// it.
INSTANTIATE_TEST_SUITE_P(Session, AccountEdgeCaseTest, ::testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

class IosAccountControllerTest : public AccountFixture {};

// Starts signed in and fails one verify after another. Known sign-in codes reach the state
// unchanged and a lost connection becomes "offline", while a time-out, an unlisted code or a reply
// without a token becomes "access". In each case the access shown earlier has to stay.
TEST_F(IosAccountControllerTest, AFailedVerifyShowsTheSignInCodeOfItsFailure) {
  const struct {
    const char* name;
    ScriptedAccountApi::Outcome outcome;
    const char* error;
  } cases[] = {
      {"a connection failure", ScriptedAccountApi::connectionFailure(), "offline"},
      {"a time-out", ScriptedAccountApi::timeout(), "access"},
      {"code_invalid", ScriptedAccountApi::serviceError("code_invalid"), "code_invalid"},
      {"rate_limited", ScriptedAccountApi::serviceError("rate_limited", 30), "rate_limited"},
      {"legal_required", ScriptedAccountApi::serviceError("legal_required"), "legal_required"},
      {"a code outside the sign-in list", ScriptedAccountApi::serviceError("server_error"),
       "access"},
      {"a reply without a token", AccountFixture::accessJson(), "access"},
  };
  signedIn();
  const IosAccess shown = *state().access;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api->next("email/verify", c.outcome);
    launch(account().signIn(kEmail, kCode, std::nullopt));
    scheduler.advance(25s);
    EXPECT_EQ(state(), (IosAccountState{.access = shown, .error = c.error}));
  }
}

TEST_F(IosAccountControllerTest, AnImportThatDoesNotCommitShowsAccessAndKeepsTheToken) {
  const struct {
    const char* name;
    std::function<void()> during;  // runs while the sign-in waits
  } cases[] = {
      {"refused", [] {}},
      {"superseded by another import",
       [this] {
         // The other import starts while the catalog for kKey is still held, and that catalog is
         // released only afterwards. The late answer must not overwrite the newer import.
         serveCatalog(kOtherKey);
         auto other = provider->importManifestUrl(urlOf(kOtherKey));
         settle();
         client.release(urlOf(kKey), catalog());
       }},
      {"the stored subscription changed before the import",
       [this] { store->record = core::SubscriptionRecord(9, core::NoSubscription{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test body. The checks below count on no earlier pass having left a token
    // or kKey's URL behind.
    fresh();
    subscribeTo(kOtherKey);
    const std::string name = c.name;
    // The setup is chosen by the case's name, so a renamed or added case falls into the last
    // branch unless these comparisons are changed with it.
    if (name == "refused") {
      client.answer(urlOf(kKey), core::ManifestNotFound{});
    } else if (name == "superseded by another import") {
      serveCatalog(kKey);
      client.hold(urlOf(kKey));
    } else {
      serveCatalog(kKey);
      // The tunnel's stop waits for a start still under way.
      engine->starts.push_back({FakeTunnelEngine::Start::connect, "", 10s});
      launch(tunnelControllerProvider(*container).connect());
      settle();
    }
    acceptCode();
    launch(account().signIn(kEmail, kCode, std::nullopt));
    settle();
    c.during();
    // Outlasts the ten-second tunnel start of the last case, so the sign-in gets past its wait and
    // reaches the import.
    scheduler.advance(30s);
    EXPECT_EQ(state(), (IosAccountState{.error = "access"}));
    EXPECT_TRUE(account().reportOwnerScope());
    EXPECT_TRUE(savedSession());
    EXPECT_NE(storedUrl(), urlOf(kKey));
  }
}

// The tunnel has to stop before the new key's subscription replaces the old one, so a refused stop
// leaves the old URL stored. Each queued refusal serves one attempt: the sign-in and the first
// refresh fail, and the second refresh binds kKey.
TEST_F(IosAccountControllerTest, AnEngineThatCannotStopFailsTheBinding) {
  // Sign-in reports it as "access" (no sign-in code), refresh as "vpn_stop".
  subscribeTo(kOtherKey);
  connectTunnel();
  serveCatalog(kKey);
  acceptCode();
  engine->stops.push_back("the helper refused");
  launch(account().signIn(kEmail, kCode, std::nullopt));
  scheduler.advance(5s);
  EXPECT_EQ(state(), (IosAccountState{.error = "access"}));
  EXPECT_EQ(storedUrl(), urlOf(kOtherKey));

  engine->stops.push_back("the helper refused");
  api->next("session", accessJson());
  launch(account().refresh());
  scheduler.advance(5s);
  EXPECT_EQ(state(), (IosAccountState{.error = "vpn_stop"}));
  EXPECT_EQ(storedUrl(), urlOf(kOtherKey));

  api->next("session", accessJson());
  launch(account().refresh());
  scheduler.advance(5s);
  EXPECT_EQ(state(), (IosAccountState{.access = IosAccess::fromJson(accessJson())}));
  EXPECT_EQ(storedUrl(), urlOf(kKey));
}

TEST_F(IosAccountControllerTest, AFailedSaveFailsTheSignInButLaterWritesStillRun) {
  serveCatalog(kKey);
  // Fails one session write. The token stays usable in memory, so the refresh below succeeds and
  // its own write stores the session, token included.
  accountData->failNext("writeIosAccountSession",
                        std::make_exception_ptr(core::SubscriptionStoreException("write", "EIO")));
  acceptCode();
  launch(account().signIn(kEmail, kCode, std::nullopt));
  scheduler.advance(5s);
  EXPECT_EQ(state(), (IosAccountState{.error = "access"}));
  EXPECT_EQ(accountData->session, std::nullopt);

  api->next("session", accessJson());
  launch(account().refresh());
  scheduler.advance(5s);
  EXPECT_EQ(state(), (IosAccountState{.access = IosAccess::fromJson(accessJson())}));
  ASSERT_TRUE(savedSession());
  EXPECT_EQ((*savedSession())["token"], kToken);
  EXPECT_EQ(storedUrl(), urlOf(kKey));
}

TEST_F(IosAccountControllerTest, AVerifiedLegalReceiptIsKeptAndItsFailureIgnored) {
  serveCatalog(kKey);
  api->next("email/verify", verifyReply(kToken, kKey, false, " User@Example.COM", "receipt-1"));
  // Answers the question about a key change that follows the verify; with none found, the sign-in
  // goes on to bind the subscription.
  api->next("key/rotate/status", Json{{"state", "not_found"}});
  launch(account().signIn(kEmail, kCode, NativeLegalInput{}));
  scheduler.advance(5s);
  EXPECT_EQ(accountData->legalReceipts,
            (std::map<std::string, std::string>{{"user@example.com", "receipt-1"}}));
  EXPECT_EQ((*api->calls().front().body)["legal"], NativeLegalInput{}.toJson());

  // A receipt that cannot be written must not fail the sign-in. The map therefore still holds
  // receipt-1 while the access is shown without an error.
  accountData->failNext("writeNativeLegalReceipt",
                        std::make_exception_ptr(core::SubscriptionStoreException("write", "EIO")));
  api->next("email/verify", verifyReply("token-2", kKey, false, kEmail, "receipt-2"));
  api->next("key/rotate/status", Json{{"state", "not_found"}});
  launch(account().signIn(kEmail, kCode, NativeLegalInput{}));
  scheduler.advance(5s);
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_TRUE(state().access);
  EXPECT_EQ(accountData->legalReceipts["user@example.com"], "receipt-1");
}

TEST_F(IosAccountControllerTest, DestroyingTheContainerDuringVerifyEndsTheSignInQuietly) {
  serveCatalog(kKey);
  acceptCode();
  api->hold("email/verify");
  auto running = launch(account().signIn(kEmail, kCode, std::nullopt));
  settle();
  // Makes sure the sign-in really is waiting inside verify. Otherwise the zero counts at the end
  // could hold for the wrong reason.
  ASSERT_TRUE(api->holding("email/verify"));
  container.reset();
  api.reset();  // its last owner: the held call ends as an aborted request
  settle();
  EXPECT_TRUE(running->done);
  // The task has to end without an exception even though its controller is gone and its request
  // was aborted.
  EXPECT_EQ(running->error, nullptr);
  EXPECT_EQ(accountData->count("writeIosAccountSession"), 0);
  EXPECT_EQ(accountData->count("clearNativeReport"), 0) << "nothing after the wait ran";
}

TEST_F(IosAccountControllerTest, ThePersonalAccountLinkNeedsASessionAndNotesItsEnd) {
  const auto link = [this] {
    return qox::testing::runTask(account().browserAccount(), &scheduler).toStdString();
  };
  // Turns the thrown error into its code so that it can be compared, and gives "none" when a link
  // was returned.
  const auto refusal = [&] {
    try {
      link();
    } catch (const IosApiError& e) {
      return e.error();
    }
    return std::string("none");
  };
  EXPECT_EQ(refusal(), "unauthorized") << "signed out";
  // The refusal comes from the controller itself: signed out, it sends no request.
  EXPECT_EQ(api->count("browser"), 0);

  signedIn();
  const std::string url = "https://qox.test/account/from-app/#qox-login=" + std::string(64, 'f');
  api->next("browser", Json{{"url", url}});
  EXPECT_EQ(link(), url);
  EXPECT_EQ(published.size(), 0u) << "the link changes nothing shown";

  api->next("browser", ScriptedAccountApi::serviceError("unauthorized"));
  EXPECT_EQ(refusal(), "unauthorized");
  // A refusal by the server is both thrown to the caller and noted in the state, and the access
  // stays shown beside the error.
  EXPECT_EQ(state(), (IosAccountState{.access = IosAccess::fromJson(accessJson()),
                                      .error = "unauthorized"}));
}

// Walks the router through the states in order: signed out, legal acceptance owed, signed out
// again by requireSignIn, and signed in with nothing owed. No test step navigates, so each new
// location must come from the account state.
TEST_F(IosAccountControllerTest, TheRouterFollowsTheControllersState) {
  Router& router = routerProvider(*container);
  EXPECT_EQ(router.location(), "/ios/login");
  serveCatalog(kKey);
  acceptCode(kToken, kKey, true);
  launch(account().signIn(kEmail, kCode, std::nullopt));
  scheduler.advance(5s);
  EXPECT_EQ(router.location(), "/native/legal");
  launch(account().requireSignIn());
  scheduler.advance(5s);
  EXPECT_EQ(router.location(), "/ios/login");
  signedIn();
  EXPECT_EQ(router.location(), "/");
}

}  // namespace
}  // namespace qox::app::testing
