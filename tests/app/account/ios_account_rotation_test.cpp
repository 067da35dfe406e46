/*
 * Follows a change of the account's key from its start through the code, the status checks and the
 * binding of the new key. The operation id is saved in the session before the request that carries
 * it, so a change whose reply is lost can still be asked about, and it stays pending until that id
 * has been cleared. `keyBound` and `changePending` bring a test to the two usual starting points.
 * Most replies are built when the call arrives, because they must echo an id that the controller
 * chose. Held writes and requests open the gaps in which other things happen.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include <string>

#include "app/account/ios_api_error.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/app/account/account_fixture.h"
#include "tests/support/event_loop.h"

namespace qox::app::testing {
namespace {

using core::TunnelState;

const std::string kPendingId = "0123456789abcdef0123456789abcdef";

// The operation id a key-change call carries: in the body of key/rotate, in the query of a
// status request.
std::string idOf(const ScriptedAccountApi::Call& call) {
  // A status request has no body, so its id is read from the query:
  // "key/rotate/status?operationId=ab" is cut after the question mark and gives "ab".
  if (call.body) return (*call.body)["operationId"].get<std::string>();
  return QUrlQuery(call.path.mid(call.path.indexOf('?') + 1))
      .queryItemValue("operationId")
      .toStdString();
}

// A key-operation reply echoing the call's id; "completed" carries the access of `key`.
ScriptedAccountApi::Responder operation(const std::string& state, const char* key = nullptr,
                                        const char* email = AccountFixture::kEmail) {
  // The reply is made when the call comes in, since the id is not known when the test queues it.
  // The copy holds `key` and `email` as bare pointers, so they must point to text that outlives
  // the responder, such as the fixture's constants.
  return [=](const ScriptedAccountApi::Call& call) -> ScriptedAccountApi::Outcome {
    Json reply{{"state", state}, {"operationId", idOf(call)}};
    if (key) reply["access"] = AccountFixture::accessJson(key, false, email);
    return reply;
  };
}

std::exception_ptr storageFailure() {
  return std::make_exception_ptr(core::SubscriptionStoreException("write", "EIO"));
}

// Signed in with the key bound; the service holds no key change.
void keyBound(AccountFixture& f) {
  // The status reply is queued after the sign-in, so that the sign-in's own status question does
  // not take it.
  f.signedIn();
  f.api->next("key/rotate/status", Json{{"state", "not_found"}});
}

// The key change's confirmation, with whether it ran.
QCoro::Task<> rotating(IosAccountController& account, std::string code, bool* ran) {
  // `code` is a copy kept in the coroutine's frame and so lasts through every wait. `ran` is
  // written only after rotate has ended, so a non-null target must outlive the task; null drops
  // the answer.
  const bool result = co_await account.rotate(std::move(code));
  if (ran) *ran = result;
}

void rotate(AccountFixture& f, const char* code = "654321") {
  f.perform(rotating(f.account(), code, nullptr));
}

// Signed in, with a key change the service answered as pending.
void changePending(AccountFixture& f) {
  keyBound(f);
  f.api->nextWith("key/rotate", operation("pending"));
  rotate(f);
  // A failure here leaves the helper and not the test that called it, so the test would go on
  // without a pending change.
  ASSERT_EQ(f.state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
}

std::optional<std::string> savedRotationId(AccountFixture& f) {
  // A session must be saved, as the optional is dereferenced without a check. The id is tested for
  // null first because reading a JSON null as a string throws.
  const Json id = (*f.savedSession())["rotationId"];
  return id.is_null() ? std::nullopt : std::optional(id.get<std::string>());
}

const EdgeCase kRotationCases[] = {
    {"startRotation adopts a change the service already holds without asking for a code",
     [](AccountFixture& f) {
       f.signedIn();
       // The id comes from the service this time, not from this device. The change is adopted by
       // saving that id, after which it is checked like one begun here, and no code is requested.
       f.api->next("key/rotate/status", Json{{"state", "pending"}, {"operationId", kPendingId}});
       f.perform(f.account().startRotation());
       EXPECT_EQ(f.api->count("key/start"), 0);
       EXPECT_EQ(f.state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
       EXPECT_EQ(savedRotationId(f), kPendingId);
     }},
    {"startRotation answered key_rotation_pending with the change found passes no failure on",
     [](AccountFixture& f) {
       keyBound(f);
       // The first status question gets the "not_found" from keyBound, so startRotation goes on to
       // ask for a code. The refusal makes it ask for the status again, and the change it then
       // finds replaces the failure.
       f.api->next("key/start", ScriptedAccountApi::serviceError("key_rotation_pending"));
       f.api->next("key/rotate/status", Json{{"state", "pending"}, {"operationId", kPendingId}});
       // Launched and not performed, so that the test can look at the error the finished task
       // carries.
       auto running = f.launch(f.account().startRotation());
       f.scheduler.advance(std::chrono::seconds(5));
       EXPECT_TRUE(running->done);
       EXPECT_EQ(running->error, nullptr);
       EXPECT_EQ(f.state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
     }},
    {"rotate while the subscription is not the account's key sends nothing and saves no id",
     [](AccountFixture& f) {
       f.signedIn();
       // The subscription is replaced after the sign-in, so the account's key no longer gives the
       // stored URL. The mismatch is found before an id is saved, and the session itself stays.
       f.subscribeTo(AccountFixture::kOtherKey);
       rotate(f);
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "access"}));
       EXPECT_EQ(f.api->count("key/rotate"), 0);
       EXPECT_EQ(f.api->count("key/rotate/status"), 1) << "only the sign-in's";
       EXPECT_EQ(savedRotationId(f), std::nullopt);
     }},
    {"a subscription that changes between saving the id and sending detaches the session",
     [](AccountFixture& f) {
       keyBound(f);
       // Stops the controller while the id is being saved, which opens the gap in which the
       // subscription can change under it.
       f.accountData->holdNext("writeIosAccountSession");
       f.launch(rotating(f.account(), "654321", nullptr));
       f.settle();
       ASSERT_TRUE(f.accountData->holding("writeIosAccountSession"));
       f.subscribeTo(AccountFixture::kOtherKey);
       f.accountData->release("writeIosAccountSession");
       // The subscription is compared again after the write and before the code is sent. The
       // mismatch now ends the session in memory and in storage, leaves the other subscription
       // alone and sends no request.
       f.scheduler.advance(std::chrono::seconds(5));
       EXPECT_EQ(f.state(), IosAccountState{});
       EXPECT_EQ(f.accountData->session, std::nullopt);
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
       EXPECT_EQ(f.api->count("key/rotate"), 0);
     }},
    {"rotate answered pending, then a completed check binds the new key and stops the tunnel",
     [](AccountFixture& f) {
       changePending(f);
       f.connectTunnel();
       const int stops = f.engine->count("stop");
       const auto fence = f.fence();
       // The catalog must be there before the completion is read, because binding the new key
       // needs it.
       f.serveCatalog(AccountFixture::kOtherKey);
       f.api->nextWith("key/rotate/status", operation("completed", AccountFixture::kOtherKey));
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kOtherKey)}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
       EXPECT_GT(f.engine->count("stop"), stops);
       // Exactly one step for one new key, even though the tunnel was stopped as well.
       EXPECT_EQ(f.fence(), fence + 1) << "a new key fences report work";
       EXPECT_EQ(savedRotationId(f), std::nullopt);
       EXPECT_EQ((*f.savedSession())["access"]["key"], AccountFixture::kOtherKey);
     }},
    {"rotate answered code_invalid clears the saved id and shows the code",
     [](AccountFixture& f) {
       keyBound(f);
       // A clear refusal: the change did not take place, so the id has no more use and the old key
       // remains valid. Compare the next case, where no answer came at all.
       f.api->next("key/rotate", ScriptedAccountApi::serviceError("code_invalid"));
       rotate(f);
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "code_invalid"}));
       EXPECT_EQ(savedRotationId(f), std::nullopt);
     }},
    {"a network drop during key/rotate leaves the change pending; the check settles it",
     [](AccountFixture& f) {
       keyBound(f);
       // Nobody can tell whether the code was accepted, so the id is kept and the change shown as
       // pending without an error. The later check gets the real outcome.
       f.api->next("key/rotate", ScriptedAccountApi::connectionFailure());
       rotate(f);
       EXPECT_EQ(f.state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
       EXPECT_TRUE(savedRotationId(f));
       f.api->nextWith("key/rotate/status", operation("failed"));
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "rotation_failed"}));
     }},
    {"a change the service never saw ends as failed; a late completion comes with a refresh",
     [](AccountFixture& f) {
       changePending(f);
       f.api->next("key/rotate/status", Json{{"state", "not_found"}});
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "rotation_failed"}));
       EXPECT_EQ(savedRotationId(f), std::nullopt);
       f.serveCatalog(AccountFixture::kOtherKey);
       // The service finished the change after all, when its id was already cleared here. An
       // ordinary refresh brings the record with the new key and binds it.
       f.api->next("session", AccountFixture::accessJson(AccountFixture::kOtherKey));
       f.perform(f.account().refresh());
       EXPECT_EQ(f.api->count("session"), 1) << "refresh is no longer turned into a check";
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(AccountFixture::kOtherKey)}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kOtherKey));
     }},
    {"a change the service never saw whose clearing cannot be saved stays pending",
     [](AccountFixture& f) {
       changePending(f);
       // Fails the write that would remove the id. The change then stays pending in memory too,
       // matching what is in storage, and the next check can repeat the step.
       f.accountData->failNext("writeIosAccountSession", storageFailure());
       f.api->next("key/rotate/status", Json{{"state", "not_found"}});
       f.perform(f.account().checkRotation());
       EXPECT_EQ(
           f.state(),
           (IosAccountState{.rotationPending = true, .access = accessOf(), .error = "storage"}));
       EXPECT_TRUE(savedRotationId(f));
       f.api->next("key/rotate/status", Json{{"state", "not_found"}});
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "rotation_failed"}));
       EXPECT_EQ(savedRotationId(f), std::nullopt);
     }},
    {"startRotation answered account_deleted finishes the deletion and passes the failure on",
     [](AccountFixture& f) {
       keyBound(f);
       // Two results are expected: the local data is cleared as after a deletion, and the caller
       // still receives the failure.
       f.api->next("key/start", ScriptedAccountApi::serviceError("account_deleted"));
       auto running = f.launch(f.account().startRotation());
       f.scheduler.advance(std::chrono::seconds(5));
       ASSERT_TRUE(running->done);
       EXPECT_NE(running->error, nullptr);
       EXPECT_EQ(f.state(), (IosAccountState{.deleted = true}));
       EXPECT_EQ(f.accountData->session, std::nullopt);
     }},
    {"a failed change clears it and leaves the old key bound",
     [](AccountFixture& f) {
       changePending(f);
       f.api->nextWith("key/rotate/status", operation("failed"));
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "rotation_failed"}));
       EXPECT_EQ(f.storedUrl(), AccountFixture::urlOf(AccountFixture::kKey));
       EXPECT_EQ(savedRotationId(f), std::nullopt);
     }},
    {"a completed change to the same key keeps the fence",
     [](AccountFixture& f) {
       changePending(f);
       const auto fence = f.fence();
       // Completed with the key that is already bound. Nothing changes for the reports, so the
       // fence keeps its value, unlike the step of one for a different key.
       f.api->nextWith("key/rotate/status", operation("completed", AccountFixture::kKey));
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf()}));
       EXPECT_EQ(f.fence(), fence);
     }},
    {"a refused code that could not be cleared is cleared by the next check without a request",
     [](AccountFixture& f) {
       keyBound(f);
       // The id is saved; clearing it after the refusal fails.
       f.accountData->failNext("writeIosAccountSession", nullptr);
       // The queue is taken one entry per write: the null before it lets the saving of the id
       // pass, and this one fails the clearing.
       f.accountData->failNext("writeIosAccountSession", storageFailure());
       f.api->next("key/rotate", ScriptedAccountApi::serviceError("code_expired"));
       rotate(f);
       EXPECT_EQ(
           f.state(),
           (IosAccountState{.rotationPending = true, .access = accessOf(), .error = "storage"}));
       // Read before the check so that an unchanged count proves that it asked nothing. The
       // refusal is already known; only the clearing has to be repeated, and the error then
       // changes from "storage" to the remembered "code_expired".
       const int checks = f.api->count("key/rotate/status");
       f.perform(f.account().checkRotation());
       EXPECT_EQ(f.api->count("key/rotate/status"), checks);
       EXPECT_EQ(f.state(), (IosAccountState{.access = accessOf(), .error = "code_expired"}));
       EXPECT_EQ(savedRotationId(f), std::nullopt);
     }},
};

INSTANTIATE_TEST_SUITE_P(KeyChange, AccountEdgeCaseTest, ::testing::ValuesIn(kRotationCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

class KeyChangeTest : public AccountFixture {};

// A completion must carry both the change's id and the account's e-mail. The first row has the
// right id with another address, the second the reverse. Taking either would bind a key that does
// not belong to this change.
TEST_F(KeyChangeTest, ACompletionThatDoesNotFitTheChangeLeavesItPendingWithoutAnError) {
  const struct {
    const char* name;
    ScriptedAccountApi::Responder reply;
  } cases[] = {
      {"another e-mail", operation("completed", kOtherKey, "other@example.com")},
      {"another id",
       [](const ScriptedAccountApi::Call&) -> ScriptedAccountApi::Outcome {
         return Json{{"state", "completed"},
                     {"operationId", "fedcba9876543210fedcba9876543210"},
                     {"access", accessJson(kOtherKey)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    changePending(*this);
    api->nextWith("key/rotate/status", c.reply);
    perform(account().checkRotation());
    EXPECT_EQ(state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
    EXPECT_EQ(storedUrl(), urlOf(kKey));
  }
}

TEST_F(KeyChangeTest, ABindingThatFailsAfterTheCompletionIsDoneByTheNextCheck) {
  changePending(*this);
  // No manifest for the new key, so the completion arrives but the binding fails.
  client.answer(urlOf(kOtherKey), core::ManifestNotFound{});
  api->nextWith("key/rotate/status", operation("completed", kOtherKey));
  perform(account().checkRotation());
  EXPECT_EQ(state(), (IosAccountState{.rotationPending = true, .access = accessOf()}));
  // The saved record is already the new one while the stored URL and the shown access are still
  // the old. This is the state that `changing(kOtherKey, kKey)` builds in the restore tests, and
  // the id kept with it lets a later check finish the change.
  EXPECT_EQ((*savedSession())["access"]["key"], kOtherKey) << "the new record is kept";
  EXPECT_TRUE(savedRotationId(*this));

  serveCatalog(kOtherKey);
  api->nextWith("key/rotate/status", operation("completed", kOtherKey));
  perform(account().checkRotation());
  EXPECT_EQ(state(), (IosAccountState{.access = accessOf(kOtherKey)}));
  EXPECT_EQ(storedUrl(), urlOf(kOtherKey));
  EXPECT_EQ(savedRotationId(*this), std::nullopt);
}

TEST_F(KeyChangeTest, RotateAnswersWhetherItRan) {
  keyBound(*this);
  // Keeps the refresh running, so that the controller is busy when rotate is called.
  api->hold("session");
  api->next("session", accessJson());
  launch(account().refresh());
  settle();
  // Starts as true, so that the false below must have been written by a rotate that returned.
  bool ran = true;
  launch(rotating(account(), "654321", &ran));
  settle();
  EXPECT_FALSE(ran) << "refused while the resume's refresh runs";
  EXPECT_EQ(api->count("key/rotate"), 0);
  // Lets the refresh end before the test does, so no task is left waiting.
  api->release("session");
  scheduler.advance(std::chrono::seconds(5));
}

TEST_F(KeyChangeTest, AnAccountDeletedDuringTheChangeWhoseClearingFailsLeavesBusy) {
  changePending(*this);
  connectTunnel();
  // One refusal for one stop: the first clearing fails on it and the second, after the same answer
  // from the service, goes through.
  engine->stops.push_back("the helper refused");
  api->next("key/rotate/status", ScriptedAccountApi::serviceError("account_deleted"));
  auto running = launch(account().checkRotation());
  scheduler.advance(std::chrono::seconds(5));
  ASSERT_TRUE(running->done);
  EXPECT_NE(running->error, nullptr) << "the failure is passed on";
  EXPECT_EQ(state(),
            (IosAccountState{.rotationPending = true, .access = accessOf(), .error = "vpn_stop"}));
  // Not stuck: the next operation runs.
  api->next("key/rotate/status", ScriptedAccountApi::serviceError("account_deleted"));
  // If busy had stayed set after the failure, this check would be refused and the state would not
  // reach `deleted`.
  perform(account().checkRotation());
  EXPECT_EQ(state(), (IosAccountState{.deleted = true}));
}

TEST_F(KeyChangeTest, DestroyingTheContainerDuringTheKeyChangeEndsItQuietly) {
  // A wait on the saved id, then one on the request that carries it.
  const struct {
    const char* name;
    std::function<void(KeyChangeTest&)> hold;
    std::function<void(KeyChangeTest&)> release;
  } cases[] = {
      {"saving the id", [](KeyChangeTest& t) { t.accountData->holdNext("writeIosAccountSession"); },
       [](KeyChangeTest& t) { t.accountData->release("writeIosAccountSession"); }},
      {"sending the code",
       [](KeyChangeTest& t) {
         t.api->hold("key/rotate");
         // The queued reply would bind kOtherKey if the code after the wait still ran, so the
         // unchanged URL at the end has something to prove.
         t.api->nextWith("key/rotate", operation("completed", kOtherKey));
       },
       [](KeyChangeTest& t) { t.api->release("key/rotate"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    keyBound(*this);
    c.hold(*this);
    auto running = launch(rotating(account(), "654321", nullptr));
    settle();
    ASSERT_FALSE(running->done);
    // Both numbers are read while the task is waiting. In the second row the id has already been
    // written by then, so comparing with zero would be wrong.
    const auto writes = accountData->count("writeIosAccountSession");
    const auto shown = published.size();
    // Happens while the coroutine is suspended; the release then wakes it with its container gone.
    // From here on the test reads only the fixture's own objects, not the account.
    container.reset();
    c.release(*this);
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_TRUE(running->done);
    // The end must be quiet: the task finishes and carries no exception.
    EXPECT_EQ(running->error, nullptr);
    EXPECT_EQ(published.size(), shown);
    EXPECT_EQ(accountData->count("writeIosAccountSession"), writes) << "nothing after the wait ran";
    EXPECT_EQ(storedUrl(), urlOf(kKey));
  }
}

TEST_F(KeyChangeTest, ADetachedSessionIsSignedOutEvenWhenItsClearingFails) {
  changePending(*this);
  subscribeTo(kOtherKey);
  // Memory and storage part ways here: the session is dropped from memory although it could not be
  // removed from storage. Keeping it would leave an account shown for a subscription that is not
  // its own.
  accountData->failNext("clearIosAccountSession", storageFailure());
  api->nextWith("key/rotate/status", operation("pending"));
  perform(account().checkRotation());
  EXPECT_EQ(state(), IosAccountState{});
  EXPECT_EQ(account().reportOwnerScope(), std::nullopt);
  EXPECT_EQ(storedUrl(), urlOf(kOtherKey)) << "the other subscription is left alone";
}

}  // namespace
}  // namespace qox::app::testing
