/*
 * Checks what the account controller makes of a saved session when it starts again. A case stores
 * a subscription and a session, queues replies, calls `restart` and reads the states published
 * from then on. The session's key is compared with the stored URL: when they fit, its access is
 * shown at once; when they do not, only an unfinished key change can still bring the session back.
 * A held deletion receipt is followed before anything else. Requests that go on after the start
 * need the scheduler advanced before their result can be read.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/subscription/subscription_store_exception.h"
#include "tests/app/account/account_fixture.h"

namespace qox::app::testing {
namespace {

// Has the form a saved id must have: 32 hexadecimal digits in lower case. The same digits in
// capitals make the whole session unreadable, as a case below shows.
const std::string kId = "0123456789abcdef0123456789abcdef";
constexpr const char* kThirdKey = "Third_Key_0000001";

// A saved session with a key change under way, recorded against `recorded`.
Json changing(const char* key, const char* recorded) {
  // The key in the record and the key behind the recorded URL are set separately.
  // changing(kOtherKey, kKey) gives a session whose record is already the new one while the change
  // was recorded against the subscription of kKey.
  Json session = AccountFixture::sessionJson(key);
  session["rotationId"] = kId;
  session["rotationUrl"] = AccountFixture::urlOf(recorded).toString().toStdString();
  return session;
}

Json completedWith(const char* key) {
  // The id has to be the one `changing` saved, because a completion carrying another id does not
  // settle the change.
  return Json{
      {"state", "completed"}, {"operationId", kId}, {"access", AccountFixture::accessJson(key)}};
}

const EdgeCase kRestoreCases[] = {
    {"no saved session: signed out without a request",
     [](AccountFixture& f) {
       f.restart();
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_TRUE(f.api->calls().empty());
     }},
    {"a session whose key gives the stored URL shows its access at once, then refreshes",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       f.saveSession(AccountFixture::sessionJson());
       f.api->next("session", AccountFixture::accessJson());
       f.restart();
       f.scheduler.advance(std::chrono::seconds(5));
       // Also guards the two index accesses below. The first state comes from the saved record
       // alone, before any reply; the second is the same access with the refresh running.
       ASSERT_GE(f.published.size(), 2u);
       EXPECT_EQ(f.published[0], (IosAccountState{.access = accessOf()}));
       EXPECT_EQ(f.published[1], (IosAccountState{.busy = true, .access = accessOf()}));
       EXPECT_EQ(f.api->count("session"), 1);
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf()}));
     }},
    {"a session whose key no longer fits is not resumed; a later sign-in replaces it",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       // The stored URL belongs to kKey and the session to kOtherKey, with no key change to
       // explain the difference. So nothing is shown and the old token is not used for a request.
       f.saveSession(AccountFixture::sessionJson(AccountFixture::kOtherKey, "old-token"));
       f.restart();
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_TRUE(f.api->calls().empty());
       EXPECT_EQ(f.account().reportOwnerScope(), std::nullopt) << "the token is dropped";
       EXPECT_TRUE(f.savedSession()) << "the saved session stays";
       // The session left in storage does not stand in the way: the sign-in writes its own over
       // it, token included.
       f.signedIn();
       EXPECT_EQ((*f.savedSession())["token"], AccountFixture::kToken);
     }},
    {"a saved deletion receipt shows the pending deletion and checks it first",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       Json session = AccountFixture::sessionJson();
       session["receipt"] = std::string(64, 'e');
       f.saveSession(session);
       f.api->next("delete/status", Json{{"status", "pending"}});
       f.restart();
       ASSERT_FALSE(f.published.empty());
       // Shown from the saved receipt, before the service has answered the status request.
       EXPECT_EQ(f.published[0], (IosAccountState{.deletionPending = true, .access = accessOf()}));
       ASSERT_FALSE(f.api->calls().empty());
       EXPECT_EQ(f.api->calls().front().path, "delete/status");
       EXPECT_EQ(f.api->calls().front().receipt, std::string(64, 'e'));
       EXPECT_EQ(f.state(), (IosAccountState{.deletionPending = true, .access = accessOf()}));
     }},
    {"a change whose new record was saved before the switch asks the service and finishes it",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       f.serveCatalog(AccountFixture::kOtherKey);
       f.saveSession(changing(AccountFixture::kOtherKey, AccountFixture::kKey));
       f.api->next("key/rotate/status", completedWith(AccountFixture::kOtherKey));
       // Two completed replies are queued, so the change can still be finished if the service is
       // asked a second time after the session is taken up.
       f.api->next("key/rotate/status", completedWith(AccountFixture::kOtherKey));
       f.restart();
       f.scheduler.advance(std::chrono::seconds(5));
       ASSERT_FALSE(f.published.empty());
       // The stored URL is still that of kKey while the record names kOtherKey, so the start shows
       // signed out. The URL recorded with the change is what ties the session to this
       // subscription.
       EXPECT_TRUE(f.published[0] == IosAccountState{}) << "the key does not fit yet";
       // Looks for the state anywhere in the list, as the case fixes that it was shown but not at
       // which position.
       EXPECT_TRUE(std::find(f.published.begin(), f.published.end(),
                             IosAccountState{.busy = true,
                                             .rotationPending = true,
                                             .access = accessOf(AccountFixture::kOtherKey)}) !=
                   f.published.end());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kOtherKey)}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
       EXPECT_EQ((*f.savedSession())["rotationId"], nullptr);
     }},
    {"a change fitting neither key that did not complete drops the session from memory",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       // Three different keys: the subscription is kKey's, the record names kOtherKey and the
       // change was recorded against kThirdKey. Only a completion could join them, and "pending"
       // is not one.
       f.saveSession(changing(AccountFixture::kOtherKey, kThirdKey));
       f.api->next("key/rotate/status", Json{{"state", "pending"}, {"operationId", kId}});
       f.restart();
       f.scheduler.advance(std::chrono::seconds(5));
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_EQ(f.account().reportOwnerScope(), std::nullopt);
       // Run to show that no change is left in memory: with one, this call would ask the service
       // and the count would be 2.
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.api->count("key/rotate/status"), 1) << "the change is dropped too";
     }},
    {"a saved change without a recorded URL is followed against the stored subscription",
     [](AccountFixture& f) {
       f.subscribeTo(AccountFixture::kKey);
       f.serveCatalog(AccountFixture::kOtherKey);
       Json session = AccountFixture::sessionJson();
       session["rotationId"] = kId;
       // Removed and not set to null, so the saved JSON has no such entry. The session's own key
       // fits the stored URL, which is why the change is shown as pending from the first state on.
       session.erase("rotationUrl");
       f.saveSession(session);
       f.api->next("key/rotate/status", completedWith(AccountFixture::kOtherKey));
       f.restart();
       f.scheduler.advance(std::chrono::seconds(5));
       ASSERT_FALSE(f.published.empty());
       EXPECT_EQ(f.published[0], (IosAccountState{.rotationPending = true, .access = accessOf()}));
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kOtherKey)}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
       EXPECT_EQ((*f.savedSession())["rotationUrl"], nullptr);
     }},
    {"a rotationId in capitals makes the session unreadable",
     [](AccountFixture& f) {
       Json session = AccountFixture::sessionJson();
       // One malformed field refuses the session as a whole, although its key and token are in
       // order. The error is "storage" and nothing is sent.
       session["rotationId"] = "0123456789ABCDEF0123456789ABCDEF";
       f.saveSession(session);
       f.restart();
       EXPECT_EQ(f.state(), (IosAccountState{.error = "storage"}));
       EXPECT_TRUE(f.api->calls().empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Restore, AccountEdgeCaseTest, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

class RestoreTest : public AccountFixture {};

TEST_F(RestoreTest, AStatusRequestWithoutANetworkShowsOffline) {
  // The change is shown as pending only when it was recorded against this subscription.
  const struct {
    const char* recorded;
    IosAccountState shown;
  } cases[] = {
      {kKey,
       IosAccountState{.rotationPending = true, .access = accessOf(kOtherKey), .error = "offline"}},
      {kThirdKey, IosAccountState{.error = "offline"}},
  };
  // Once is enough, since neither row gets far enough to change the subscription. Each pass
  // overwrites the saved session and restarts.
  subscribeTo(kKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    saveSession(changing(kOtherKey, c.recorded));
    api->next("key/rotate/status", ScriptedAccountApi::connectionFailure());
    restart();
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(state(), c.shown);
  }
}

TEST_F(RestoreTest, AnAccountDeletedWhileItsKeyChangeWasAskedAboutIsFinishedHere) {
  // When the local clearing fails, the state shows "storage" and leaves busy.
  const struct {
    const char* name;
    // Null stands for a clearing that succeeds; a set pointer is handed to the store as the
    // failure of its next clearing.
    std::exception_ptr clearing;
    IosAccountState shown;
  } cases[] = {
      {"cleared", nullptr, IosAccountState{.deleted = true}},
      {"clearing failed", std::make_exception_ptr(core::SubscriptionStoreException("clear", "EIO")),
       IosAccountState{.access = accessOf(kOtherKey), .error = "storage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored again in each pass, because the deletion finished in the first row removes the
    // subscription too.
    subscribeTo(kKey);
    saveSession(changing(kOtherKey, kKey));
    accountData->legalReceipts["user@example.com"] = "receipt-1";
    if (c.clearing) accountData->failNext("clearIosAccountSession", c.clearing);
    api->next("key/rotate/status", ScriptedAccountApi::serviceError("account_deleted"));
    restart();
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(state(), c.shown);
    // The legal receipt goes in both rows, so its removal does not depend on the session's
    // clearing having worked.
    EXPECT_EQ(accountData->legalReceipts.count("user@example.com"), 0u);
    // The saved session is left exactly when its clearing failed: gone in the first row, still
    // there in the second.
    EXPECT_EQ(accountData->session.has_value(), c.clearing != nullptr);
  }
}

TEST_F(RestoreTest, AReceiptBesideAMalformedRecordIsNotTakenAndSignInStillWorks) {
  Json session = sessionJson();
  session["receipt"] = std::string(64, 'e');
  // A whole number, but written as a JSON floating-point value, which the reader of the record
  // does not accept.
  session["access"]["daysLeft"] = 3.0;
  saveSession(session);
  restart();
  EXPECT_EQ(state(), (IosAccountState{.error = "storage"}));
  // Works as proof that the receipt was ignored: with a receipt held, a sign-in does nothing.
  signedIn();
  EXPECT_EQ(state(), (IosAccountState{.access = accessOf()}));
  EXPECT_EQ((*savedSession())["receipt"], nullptr);
}

TEST_F(RestoreTest, AFailedReadOfTheSubscriptionKeepsAHeldDeletionCheckable) {
  Json session = sessionJson();
  session["receipt"] = std::string(64, 'e');
  saveSession(session);
  // One failure is queued, for the read made at the start. Without the URL the key cannot be
  // compared, so the state has no access, yet the receipt needs no subscription and the deletion
  // stays visible.
  store->readFailures.push_back(
      std::make_exception_ptr(core::SubscriptionStoreException("read", "EIO")));
  restart();
  EXPECT_EQ(state(), (IosAccountState{.deletionPending = true, .error = "storage"}));
  api->next("delete/status", Json{{"status", "pending"}});
  perform(account().checkDeletion());
  EXPECT_EQ(api->count("delete/status"), 1);
  // The check cleared the error and kept the deletion pending. It did not bring the access back.
  EXPECT_EQ(state(), (IosAccountState{.deletionPending = true}));
}

TEST_F(RestoreTest, AStatusThatArrivesAfterASignInIsDropped) {
  // Whatever it answers: a failure shows nothing and an "account_deleted" deletes nothing.
  const struct {
    const char* name;
    // The completed row names kKey, the very key subscribed to, so its reply would fit the
    // subscription and must be dropped for coming late.
    ScriptedAccountApi::Outcome status;
  } cases[] = {
      {"completed", completedWith(kKey)},
      {"offline", ScriptedAccountApi::connectionFailure()},
      {"account_deleted", ScriptedAccountApi::serviceError("account_deleted")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    subscribeTo(kKey);
    // Recorded against a third key, so nothing fits and the state is signed out while the request
    // is open. That is what leaves room for a sign-in in the meantime.
    saveSession(changing(kOtherKey, kThirdKey));
    // Held before the restart, because the request goes out during it.
    api->hold("key/rotate/status");
    api->next("key/rotate/status", c.status);
    restart();
    ASSERT_TRUE(api->holding("key/rotate/status"));
    EXPECT_EQ(state(), IosAccountState{}) << "signed out while the service is asked";
    signedIn("token-2");
    api->release("key/rotate/status");
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(state(), (IosAccountState{.access = accessOf()}));
    ASSERT_TRUE(savedSession());
    // Both values are those of the new sign-in: the late reply neither restored the old session
    // nor wrote its key change into the new one.
    EXPECT_EQ((*savedSession())["token"], "token-2");
    EXPECT_EQ((*savedSession())["rotationId"], nullptr);
  }
}

}  // namespace
}  // namespace qox::app::testing
