/*
 * Drives the account controller through legal acceptance, account deletion and logout against a
 * scripted service, and compares the whole state shown afterwards. Two tables feed one
 * parameterized suite, and longer sequences have tests of their own. A case queues the service's
 * replies, runs an operation with `perform`, then looks at the state, the saved session, the
 * stored URL, the tunnel and the recorded calls. Replies have to be queued before the operation
 * that takes them. The deletion cases turn on the receipt kept in the saved session: while one is
 * held the account is locked, and the same receipt is sent again.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/account/ios_api_error.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "core/engine/profile_digest.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/app/account/account_fixture.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;

// Compared with the whole body of a delete request, so a missing or additional field fails the
// check as well as a wrong receipt.
Json receiptBody(const std::string& receipt) { return Json{{"receipt", receipt}}; }

// Signed in with an account that still owes the legal acceptance (the tunnel is stopped).
void owingAcceptance(AccountFixture& f) {
  // Served before the sign-in so that the binding that follows a later acceptance finds its
  // catalog. The case about a failing binding replaces this answer for the same URL.
  f.serveCatalog(AccountFixture::kKey);
  f.acceptCode(AccountFixture::kToken, AccountFixture::kKey, true);
  f.perform(f.account().signIn(AccountFixture::kEmail, "123456", std::nullopt));
  // A failed ASSERT returns from this helper alone; the case that called it goes on, so later
  // failures in the same case may only be consequences of this one.
  ASSERT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kKey, true)}));
  f.published.clear();
}

const EdgeCase kLegalCases[] = {
    {"acceptLegal while a deletion is pending does nothing",
     [](AccountFixture& f) {
       // The snapshot below is taken after the deletion is pending, so the comparison covers the
       // effect of acceptLegal and not that of the setup.
       f.deletionPending();
       const IosAccountState before = f.state();
       f.perform(f.account().acceptLegal());
       EXPECT_EQ(f.api->count("legal/accept"), 0);
       EXPECT_EQ(f.state(), before);
     }},
    {"a failed receipt write does not stop the acceptance",
     [](AccountFixture& f) {
       owingAcceptance(f);
       // The failure hits the write of the legal receipt only. The session is written by another
       // call, which is why the saved record below already has legalRequired false while no
       // receipt is stored.
       f.accountData->failNext(
           "writeNativeLegalReceipt",
           std::make_exception_ptr(core::SubscriptionStoreException("write", "EIO")));
       f.api->next("legal/accept", Json{{"legalReceipt", "receipt-1"}});
       // An acceptance takes two replies: the receipt from "legal/accept", then a new access
       // record from "session". The shown state follows the second one.
       f.api->next("session", AccountFixture::accessJson());
       f.perform(f.account().acceptLegal());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf()}));
       EXPECT_EQ((*f.savedSession())["access"]["legalRequired"], false);
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey));
       EXPECT_TRUE(f.accountData->legalReceipts.empty());
       EXPECT_EQ(routerProvider(*f.container).location(), "/");
     }},
    {"an acceptance the service still wants shows it and keeps the tunnel stopped",
     [](AccountFixture& f) {
       owingAcceptance(f);
       f.api->next("legal/accept", Json{{"legalReceipt", "receipt-1"}});
       // The record still says that the acceptance is owed, although "legal/accept" succeeded.
       // That record decides, so the key is not bound, no URL is stored and the legal screen stays
       // in front.
       f.api->next("session", AccountFixture::accessJson(AccountFixture::kKey, true));
       f.perform(f.account().acceptLegal());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kKey, true)}));
       EXPECT_EQ(f.accountData->legalReceipts.at(AccountFixture::kEmail), "receipt-1");
       EXPECT_EQ(f.tunnel(), TunnelState::disconnected);
       EXPECT_EQ(f.storedUrl(), std::nullopt);
       EXPECT_EQ(routerProvider(*f.container).location(), "/native/legal");
     }},
    {"a binding that fails after the acceptance keeps the old record; refresh picks up the new",
     [](AccountFixture& f) {
       owingAcceptance(f);
       // Replaces the catalog served by owingAcceptance, so the service takes the acceptance but
       // the new record cannot be bound. The state therefore keeps the old record, with
       // legalRequired still true, and adds the error "access".
       f.client.answer(AccountFixture::urlOf(AccountFixture::kKey), core::ManifestNotFound{});
       f.api->next("legal/accept", Json{{"legalReceipt", "receipt-1"}});
       f.api->next("session", AccountFixture::accessJson());
       f.perform(f.account().acceptLegal());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kKey, true),
                                             .error = "access"}));
       f.serveCatalog(AccountFixture::kKey);
       // The first "session" reply was used up by the acceptance, so the refresh needs its own. No
       // second "legal/accept" is queued: the refresh alone brings the new record and the binding.
       f.api->next("session", AccountFixture::accessJson());
       f.perform(f.account().refresh());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf()}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey));
     }},
};

// Test names come from the position in the table: the fourth case runs as Case3. Inserting a case
// before it renames it, which matters to filters that name a case.
INSTANTIATE_TEST_SUITE_P(Legal, AccountEdgeCaseTest, ::testing::ValuesIn(kLegalCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

const EdgeCase kDeletionCases[] = {
    {"deletion unavailable: error deletion, no receipt, no delete request",
     [](AccountFixture& f) {
       f.signedIn();
       f.api->next("delete/access", Json{{"available", false}});
       f.perform(f.account().deleteAccount());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "deletion"}));
       // A JSON null compares equal to nullptr, so this says that no receipt is held in the saved
       // session.
       EXPECT_EQ((*f.savedSession())["receipt"], nullptr);
       // The count goes by the whole path: "delete/access" was called just before and is not
       // counted as "delete".
       EXPECT_EQ(f.api->count("delete"), 0);
     }},
    {"a pending deletion locks the account until it is settled",
     [](AccountFixture& f) {
       const std::string receipt = f.deletionPending();
       EXPECT_EQ(f.state(), (IosAccountState{.deletionPending = true, .access = accessOf()}));
       EXPECT_EQ(receipt.size(), 64u);
       // The calls so far belong to the setup. None of the operations that follow may add one, not
       // even the sign-in, for which acceptCode has a reply ready.
       const auto calls = f.api->calls().size();
       f.acceptCode("token-2");
       f.perform(f.account().signIn(AccountFixture::kEmail, "123456", std::nullopt));
       f.perform(f.account().refresh());
       f.perform(f.account().logout());
       f.perform(f.account().requireSignIn());
       f.perform(f.account().acceptLegal());
       // The other operations return quietly while locked; this one reports the lock by throwing,
       // so it is run with runTask, which lets the exception reach the check.
       EXPECT_THROW(qox::testing::runTask(f.account().browserAccount(), &f.scheduler), IosApiError);
       EXPECT_EQ(f.api->calls().size(), calls);
       // The refused operations do not even show a busy state in passing.
       EXPECT_TRUE(f.published.empty());
       EXPECT_EQ(routerProvider(*f.container).location(), "/")
           << "the legal screen is not forced while a deletion is pending";
     }},
    {"a deletion done at once clears the account's data",
     [](AccountFixture& f) {
       // Put there by hand so that the empty map after the deletion proves a clearing. A logout
       // treats the same entry differently and leaves it in place.
       f.accountData->legalReceipts["user@example.com"] = "receipt";
       f.signedIn();
       f.connectTunnel();
       // Read after the sign-in and the connection, so that a rise can come only from the
       // deletion.
       const auto fenceBefore = f.fence();
       f.api->next("delete/access", Json{{"available", true}});
       // The delete request itself answers "deleted", so the account is cleared without any status
       // check in between.
       f.api->next("delete", Json{{"status", "deleted"}});
       f.perform(f.account().deleteAccount());
       EXPECT_EQ(f.state(), (IosAccountState{.deleted = true}));
       EXPECT_EQ(f.accountData->session, std::nullopt);
       EXPECT_TRUE(f.accountData->legalReceipts.empty());
       EXPECT_EQ(f.tunnel(), TunnelState::disconnected);
       EXPECT_EQ(f.storedUrl(), std::nullopt);
       EXPECT_GT(f.fence(), fenceBefore);
     }},
    {"deleting again while a receipt is held checks the deletion with the same receipt",
     [](AccountFixture& f) {
       const std::string receipt = f.deletionPending();
       // With a receipt held, deleteAccount turns into a status check. The single "delete/access"
       // call counted below is the one deletionPending made.
       f.api->next("delete/status", Json{{"status", "pending"}});
       f.perform(f.account().deleteAccount());
       EXPECT_EQ(f.api->count("delete/access"), 1);
       EXPECT_EQ(f.api->calls().back().receipt, receipt);
       EXPECT_EQ((*f.savedSession())["receipt"], receipt);
       EXPECT_EQ(f.state(), (IosAccountState{.deletionPending = true, .access = accessOf()}));
     }},
    {"a status the app does not know keeps the deletion pending with error deletion",
     [](AccountFixture& f) {
       f.deletionPending();
       // An unknown status settles nothing: the receipt is still held and can be checked again,
       // and the error tells the user that this check brought no result.
       f.api->next("delete/status", Json{{"status", "queued"}});
       f.perform(f.account().checkDeletion());
       EXPECT_EQ(
           f.state(),
           (IosAccountState{.deletionPending = true, .access = accessOf(), .error = "deletion"}));
     }},
    {"a receipt the service never saw, with the token refused, is released",
     [](AccountFixture& f) {
       const std::string receipt = f.deletionPending();
       // The replies follow the path of one check: the status is not found, so the delete is sent
       // again; its token is refused, so the status is asked once more. Only the second
       // "not_found" releases the receipt.
       f.api->next("delete/status", ScriptedAccountApi::serviceError("not_found"));
       f.api->next("delete", ScriptedAccountApi::serviceError("unauthorized"));
       f.api->next("delete/status", ScriptedAccountApi::serviceError("not_found"));
       f.perform(f.account().checkDeletion());
       // The two texts say different things: `error` is why the request was refused, `notice` is
       // that the deletion did not begin. The access stays, as the account still exists.
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(),
                                             .error = "unauthorized",
                                             .notice = "deletion_not_started"}));
       EXPECT_EQ((*f.savedSession())["receipt"], nullptr);
       // The last three calls are status, delete, status, so the one at size() - 2 is the repeated
       // delete.
       EXPECT_EQ(*f.api->calls()[f.api->calls().size() - 2].body, receiptBody(receipt))
           << "the same receipt was sent again";
     }},
    {"logout answered unauthorized still signs out locally",
     [](AccountFixture& f) {
       f.signedIn();
       f.accountData->legalReceipts["user@example.com"] = "kept";
       // A refused token counts as a finished logout, so the local data is cleared. A connection
       // failure, in the next case, leaves everything as it was.
       f.api->next("logout", ScriptedAccountApi::serviceError("unauthorized"));
       f.perform(f.account().logout());
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_EQ(f.accountData->session, std::nullopt);
       EXPECT_EQ(f.accountData->legalReceipts.count("user@example.com"), 1u)
           << "legal receipts survive a sign-out";
       EXPECT_EQ(f.storedUrl(), std::nullopt);
     }},
    {"logout without a network keeps the session",
     [](AccountFixture& f) {
       f.signedIn();
       f.api->next("logout", ScriptedAccountApi::connectionFailure());
       f.perform(f.account().logout());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "logout"}));
       EXPECT_TRUE(f.savedSession());
       // The scope has a value only while a token is held, so this shows that the token was not
       // dropped.
       EXPECT_TRUE(f.account().reportOwnerScope());
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey));
     }},
    {"signIn while a deletion receipt is held does nothing",
     [](AccountFixture& f) {
       f.deletionPending();
       f.acceptCode("token-2");
       f.perform(f.account().signIn(AccountFixture::kEmail, "123456", std::nullopt));
       // The one "email/verify" is from the sign-in inside deletionPending. Had the second sign-in
       // run, the count would be 2 and the scope below would be made from "token-2".
       EXPECT_EQ(f.api->count("email/verify"), 1);
       EXPECT_EQ(f.account().reportOwnerScope(),
                 core::profileDigest(std::string("native-report-owner:") + AccountFixture::kToken));
     }},
};

INSTANTIATE_TEST_SUITE_P(Deletion, AccountEdgeCaseTest, ::testing::ValuesIn(kDeletionCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

class AccountDeletionTest : public AccountFixture {};

// A lost connection does not tell whether the service got the delete. The receipt is saved before
// the request goes out, so the deletion counts as pending and can be settled later.
TEST_F(AccountDeletionTest, ADeleteLostOnTheWayIsSentAgainWithTheSameReceipt) {
  signedIn();
  api->next("delete/access", Json{{"available", true}});
  api->next("delete", ScriptedAccountApi::connectionFailure());
  perform(account().deleteAccount());
  EXPECT_EQ(state(),
            (IosAccountState{.deletionPending = true, .access = accessOf(), .error = "deletion"}));
  const std::string receipt = (*savedSession())["receipt"].get<std::string>();
  EXPECT_EQ(*api->calls().back().body, receiptBody(receipt));

  // "not_found" means that the delete did not arrive, so the check sends it again. With a new
  // receipt in place of the saved one, the service could not match the two requests.
  api->next("delete/status", ScriptedAccountApi::serviceError("not_found"));
  api->next("delete", Json{{"status", "pending"}});
  perform(account().checkDeletion());
  EXPECT_EQ(state(), (IosAccountState{.deletionPending = true, .access = accessOf()}));
  EXPECT_EQ(*api->calls().back().body, receiptBody(receipt));
  EXPECT_EQ(api->calls().back().token, kToken);
}

// A refused token is shown as "unauthorized" only while no receipt exists. Once the receipt is
// saved, the same answer leaves the deletion pending with error "deletion", since the outcome has
// to be checked.
TEST_F(AccountDeletionTest, TheFirstFailureBeforeAReceiptShowsUnauthorized) {
  const struct {
    const char* name;
    ScriptedAccountApi::Outcome access;
    ScriptedAccountApi::Outcome deletion;
    IosAccountState shown;
  } cases[] = {
      {"token refused before a receipt",
       ScriptedAccountApi::serviceError("unauthorized"),
       {},
       IosAccountState{.access = accessOf(), .error = "unauthorized"}},
      {"token refused after the receipt was saved", Json{{"available", true}},
       ScriptedAccountApi::serviceError("unauthorized"),
       IosAccountState{.deletionPending = true, .access = accessOf(), .error = "deletion"}},
      {"the service down",
       ScriptedAccountApi::serviceError("server_error"),
       {},
       IosAccountState{.access = accessOf(), .error = "deletion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows must not share state: the second one leaves a receipt that would lock the third,
    // and rows stopped at "delete/access" leave their "delete" reply unused.
    fresh();
    signedIn();
    api->next("delete/access", c.access);
    api->next("delete", c.deletion);
    const auto fenceBefore = fence();
    perform(account().deleteAccount());
    EXPECT_EQ(state(), c.shown);
    // Compares two truth values: the fence rises in the second row, where a receipt is held, and
    // stays put in the other two.
    EXPECT_EQ(fence() > fenceBefore, c.shown.deletionPending)
        << "a held receipt fences report work";
  }
}

// The answer can arrive at two points: at "delete/access", before a receipt exists, or at a status
// check with one held. Each `act` does its own setup for that reason, and both end in the same
// cleared state.
TEST_F(AccountDeletionTest, AnAccountAlreadyDeletedAtTheServiceFinishesTheDeletionHere) {
  // Without this, a receipt held for an account deleted elsewhere would be checked for ever.
  const struct {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"deleteAccount",
       [this] {
         signedIn();
         api->next("delete/access", ScriptedAccountApi::serviceError("account_deleted"));
         perform(account().deleteAccount());
       }},
      {"checkDeletion",
       [this] {
         deletionPending();
         api->next("delete/status", ScriptedAccountApi::serviceError("account_deleted"));
         perform(account().checkDeletion());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.act();
    EXPECT_EQ(state(), (IosAccountState{.deleted = true}));
    EXPECT_EQ(accountData->session, std::nullopt);
  }

  // When the local clearing fails, the pending deletion stays with its error.
  fresh();
  deletionPending();
  connectTunnel();
  // The tunnel is connected first because the clearing then has to stop it, and the queued refusal
  // makes that stop fail.
  engine->stops.push_back("the helper refused");
  api->next("delete/status", ScriptedAccountApi::serviceError("account_deleted"));
  perform(account().checkDeletion());
  EXPECT_EQ(state(),
            (IosAccountState{.deletionPending = true, .access = accessOf(), .error = "deletion"}));
  EXPECT_TRUE(savedSession());
}

// The service is told first and agrees; the local stop fails after that. The token is of no more
// use and goes, while the session and its access stay so that the sign-out can be completed later.
TEST_F(AccountDeletionTest, ALogoutWhoseTunnelCannotStopDropsTheTokenButKeepsTheSession) {
  signedIn();
  connectTunnel();
  api->next("logout", Json::object());
  engine->stops.push_back("the helper refused");
  perform(account().logout());
  EXPECT_EQ(state(), (IosAccountState{.access = accessOf(), .error = "logout"}));
  EXPECT_EQ(account().reportOwnerScope(), std::nullopt) << "the token is dropped";
  EXPECT_TRUE(savedSession());

  // The next sign-out clears what is left without asking the service again.
  perform(account().logout());
  // The refusal was used up by the first attempt, so the tunnel stops this time. Without a token
  // there is nothing to tell the service, and the count of "logout" stays at 1.
  EXPECT_EQ(state(), IosAccountState{});
  EXPECT_EQ(accountData->session, std::nullopt);
  EXPECT_EQ(api->count("logout"), 1);
}

}  // namespace
}  // namespace qox::app::testing
