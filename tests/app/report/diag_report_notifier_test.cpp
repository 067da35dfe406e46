// The report state over a real secure store in a temporary folder and the real upload client
// against the diagnostics stand-in over TLS on loopback. A restart is a new store, queue and
// entry over the same folder; the account and the fence are the cells the controller publishes.
#include "app/report/diag_report_notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/report/diag_client_fixture.h"
#include "tests/app/report/report_state_rig.h"

namespace qox::app {

// GoogleTest finds this through the namespaces of the argument's type, so it stands in qox::app
// and not in the unnamed namespace below. With it a failed comparison shows the state's name and
// its id or refusal.
void PrintTo(const DiagReportState& state, std::ostream* os) {
  if (std::holds_alternative<DiagReportIdle>(state)) *os << "idle";
  if (std::holds_alternative<DiagReportSending>(state)) *os << "sending";
  if (const auto* sent = std::get_if<DiagReportSent>(&state)) {
    *os << "sent \"" << sent->id.toStdString() << "\"";
  }
  if (const auto* failed = std::get_if<DiagReportFailed>(&state)) {
    *os << "failed " << diagRefusalName(failed->refusal);
  }
}

namespace {

using namespace testing;
using Json = nlohmann::ordered_json;
using qox::testing::DiagScript;
using qox::testing::FakeScheduler;
using qox::testing::TestHttpRequest;
using qox::testing::runTask;
using qox::testing::runUntil;

const QString kOtherKey = kOtherReportKey;
constexpr const char* kEmail = kReportEmail;

DiagReportState failed(DiagRefusal refusal) { return DiagReportFailed{refusal}; }
IosAccountState signedIn(const std::string& email = kEmail, const QString& key = kKey) {
  return signedInAs(email, key);
}

// A base class rather than a member of the fixture, because bases are built in the order they are
// listed: the scheduler must exist before ReportStateRig takes it and is destroyed after the rig.
struct VirtualTime {
  FakeScheduler scheduler;
};

// Plays the report screen: the lease stands for the screen being open, restart for a new start of
// the app over the same stored data. Time is virtual, so the helpers drive the scheduler until
// their task has ended.
class DiagReportNotifierTest : public ::testing::Test,
                               public VirtualTime,
                               public ReportStateRig {
 protected:
  DiagReportNotifierTest() : ReportStateRig(scheduler) {}
  // The lease goes first, then the entry, both while the scheduler and the rest of the rig still
  // exist.
  ~DiagReportNotifierTest() override {
    lease.reset();
    entry.reset();
  }

  // Opens the report screen's state and waits until it has looked at the stored attempt.
  DiagReportNotifier& open() {
    openWithoutWaiting();
    EXPECT_TRUE(runUntil([this] { return !lease->restoring(); }, std::chrono::seconds(10),
                         &scheduler));
    return *lease;
  }
  // Opens it and lets the restore start, without waiting for it.
  DiagReportNotifier& openWithoutWaiting() {
    lease = ReportStateRig::lease();
    scheduler.runPending();
    return *lease;
  }
  // The old lease must go first, or the state from before the restart could live on beside the new
  // store.
  void restart() {
    lease.reset();
    ReportStateRig::restart();
  }

  void send(const QString& comment = "It drops every hour") {
    runTask(lease->send(comment), &scheduler);
  }
  bool newReport() { return runTask(lease->newReport(), &scheduler); }
  DiagReportState state() const { return lease->current(); }
  // Status polls reach the service too, so counting requests would not tell how often a report was
  // sent.
  QList<TestHttpRequest> posts() const {
    QList<TestHttpRequest> found;
    for (const auto& request : service.requests()) {
      if (request.method == "POST") found.append(request);
    }
    return found;
  }

  Lease<DiagReportNotifier> lease;
};

TEST_F(DiagReportNotifierTest, StoresTheAttemptBeforeSendingAndClearsItOnceTaken) {
  DiagReportNotifier& report = open();
  EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
  EXPECT_TRUE(report.restored());
  EXPECT_TRUE(report.keptAlive());

  std::optional<std::string> storedWhenPosted;
  // Runs while the service takes the report and before its answer, so it sees the store as it was
  // during the post; after the send the attempt is already gone.
  service.onStored = [&](const qox::testing::DiagStoredReport&) {
    storedWhenPosted = storedText();
  };
  send("It drops every hour");

  ASSERT_EQ(service.reports().size(), 1);
  const auto& taken = service.reports().first();
  EXPECT_EQ(state(), DiagReportState(DiagReportSent{taken.id}));
  ASSERT_TRUE(storedWhenPosted) << "the attempt was stored before the request went";
  const NativeReportAttempt attempt = NativeReportAttempt::decode(*storedWhenPosted);
  EXPECT_EQ(attempt.owner, ownerOf()) << "the scope, the e-mail in lower case and the key";
  EXPECT_EQ(taken.requestId.toStdString(), attempt.requestId);
  EXPECT_EQ(taken.body, attempt.body);
  EXPECT_EQ(attempt.createdAt, std::chrono::floor<std::chrono::milliseconds>(scheduler.now()));
  EXPECT_FALSE(attempt.rejected);
  EXPECT_EQ(taken.report["comment"], "It drops every hour");

  // Removing the attempt may still be queued when the send ends; the store has to settle before it
  // is read.
  settleStore();
  EXPECT_EQ(storedText(), std::nullopt);
  EXPECT_EQ(report.attempt(), std::nullopt);
  EXPECT_FALSE(report.keptAlive()) << "a successful send gives the hold back";
}

// Both cases leave an attempt in the store, but they differ in what the service has. When the poll
// fails nothing was posted, and the retry delivers the report. When the answer is lost the service
// already has it, and the retry must find that out without adding a second one.
TEST_F(DiagReportNotifierTest, ANetworkFailureIsResentAfterARestartWithTheSameKeyAndBytes) {
  const struct {
    const char* name;
    bool pollFails;  // else the post is taken and its answer lost
  } cases[] = {{"the status poll fails", true}, {"the answer to the post is lost", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pollFails) {
      dropPolls();
    } else {
      dropPosts();
    }
    const qsizetype postsBefore = posts().size();
    const qsizetype reportsBefore = service.reports().size();
    open();
    send("first words");
    EXPECT_EQ(state(), failed(DiagRefusal::network));
    clearScripts();
    const std::optional<NativeReportAttempt> kept = stored();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->rejected);

    restart();
    DiagReportNotifier& report = open();
    // The reason of the failure does not survive the restart: network before it reads unavailable
    // after.
    EXPECT_EQ(state(), failed(DiagRefusal::unavailable)) << "the saved attempt is shown";
    ASSERT_TRUE(report.attempt());
    EXPECT_EQ(*report.attempt(), *kept);
    EXPECT_FALSE(report.canStartNewReport());

    const int collected = collections;
    // The new comment is ignored, because the body was fixed when the attempt was made; building
    // it again under the same id would pair one id with two bodies, which the service answers with
    // a conflict.
    send("other words are not sent");
    EXPECT_EQ(collections, collected) << "the saved attempt is sent as it is";
    ASSERT_EQ(service.reports().size(), reportsBefore + 1) << "the service took it once";
    const auto& taken = service.reports().last();
    EXPECT_EQ(state(), DiagReportState(DiagReportSent{taken.id}));
    EXPECT_EQ(taken.report["comment"], "first words");
    for (qsizetype i = postsBefore; i < posts().size(); ++i) {
      EXPECT_EQ(posts()[i].header("Idempotency-Key").toStdString(), kept->requestId);
      EXPECT_EQ(posts()[i].body, kept->body);
    }
    settleStore();
    EXPECT_EQ(storedText(), std::nullopt);
    restart();
  }
}

// An attempt may be sent while its age is at least zero and below 29 days: 2,505,599,999 ms passes
// and 2,505,600,000 ms does not. Outside that range send refuses it without a request, and
// newReport may clear it although it is not marked as rejected.
TEST_F(DiagReportNotifierTest, AnAttemptOf29DaysOrFromTheFutureIsNotSentAndMayBeReplaced) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    core::Duration age;
    bool current;
  } cases[] = {
      {"a millisecond short of 29 days", 29 * 24h - 1ms, true},
      {"exactly 29 days", 29 * 24h, false},
      {"made a second in the future", -1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeReportAttempt attempt = storedAttempt(c.age);
    storeText(attempt.encode());
    const qsizetype postsBefore = posts().size();
    DiagReportNotifier& report = open();
    EXPECT_EQ(state(), failed(DiagRefusal::unavailable));
    EXPECT_EQ(report.canStartNewReport(), !c.current);

    send();
    if (c.current) {
      EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));
      EXPECT_EQ(posts().size(), postsBefore + 1);
    } else {
      EXPECT_EQ(state(), failed(DiagRefusal::rejected));
      EXPECT_EQ(posts().size(), postsBefore) << "nothing is sent";
      EXPECT_EQ(stored(), attempt);
      EXPECT_TRUE(newReport());
      EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
      EXPECT_EQ(storedText(), std::nullopt);
      EXPECT_FALSE(report.canStartNewReport());
    }
    restart();
  }
}

// An owner is the session scope, the e-mail and the key together, and each case changes one of
// them. The attempt is an hour old, so its age cannot be the reason it goes.
TEST_F(DiagReportNotifierTest, AnotherOwnersAttemptIsDroppedSilentlyAtRestore) {
  const struct {
    const char* name;
    std::string owner;
  } cases[] = {
      {"an earlier session", ownerOf("scope-0")},
      {"another account", ownerOf("scope-1", "other@example.com")},
      {"another key", ownerOf("scope-1", "user@example.com", kOtherKey)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storeText(storedAttempt(std::chrono::hours(1), c.owner).encode());
    DiagReportNotifier& report = open();
    settleStore();
    EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
    EXPECT_EQ(report.attempt(), std::nullopt);
    EXPECT_TRUE(report.restored());
    EXPECT_EQ(storedText(), std::nullopt);
    restart();
  }
}

// Seven ways to lose the owner while the state is open. The case first makes a real attempt fail
// at the poll, so there is something in memory and in the store to discard.
TEST_F(DiagReportNotifierTest, AccountChangesTheFenceAndAnotherKeyDiscardTheAttempt) {
  const struct {
    const char* name;
    std::function<void(DiagReportNotifierTest&)> change;
  } cases[] = {
      {"sign-out", [](auto& t) { t.account.set(IosAccountState{}); }},
      {"another account signs in", [](auto& t) { t.account.set(signedIn("other@example.com")); }},
      {"the key changes", [](auto& t) { t.account.set(signedIn(kEmail, kOtherKey)); }},
      {"the session is refused",
       [](auto& t) {
         IosAccountState state = signedIn();
         state.error = "unauthorized";
         t.account.set(state);
       }},
      {"a deletion is asked for",
       [](auto& t) {
         IosAccountState state = signedIn();
         state.deletionPending = true;
         t.account.set(state);
       }},
      {"the fence moves on", [](auto& t) { t.fence.advance(); }},
      {"the subscription moves to another key", [](auto& t) { t.subscribe(kOtherKey); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    account.set(signedIn());
    subscribe(kKey);
    dropPolls();
    DiagReportNotifier& report = open();
    send();
    clearScripts();
    ASSERT_EQ(state(), failed(DiagRefusal::network));
    ASSERT_TRUE(stored());
    // A weak pointer, because a strong one would keep the notifier alive and the expiry check
    // below could never pass.
    const std::weak_ptr<DiagReportNotifier> watched = lease.shared();

    c.change(*this);
    // Checked without settling first: the state is idle by the time the change returns, while the
    // removal from the store may come later.
    EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
    EXPECT_EQ(report.attempt(), std::nullopt);
    EXPECT_FALSE(report.keptAlive());
    settleStore();
    EXPECT_EQ(storedText(), std::nullopt);
    lease.reset();
    EXPECT_TRUE(watched.expired()) << "without its hold the state goes with the screen";
    restart();
  }
}

TEST_F(DiagReportNotifierTest, ASendWhileSendingOrRestoringDoesNothing) {
  // While sending: the post's answer is held.
  service.scriptPosts({DiagScript::holdHead()});
  DiagReportNotifier& report = open();
  // The notifier comes in as a parameter and not as a capture: the lambda object is gone after
  // this statement, while a coroutine's parameters live in its frame. The bool gives Started a
  // result to hold.
  Started<bool> sending([](DiagReportNotifier& n) -> QCoro::Task<bool> {
    co_await n.send("first");
    co_return true;
  }(report));
  ASSERT_TRUE(runUntil([this] { return service.heldAnswers() == 1; }, std::chrono::seconds(10),
                       &scheduler));
  EXPECT_EQ(state(), DiagReportState(DiagReportSending{}));
  // Returns at once rather than queueing behind the first; the counts below show that it neither
  // collected nor posted.
  send("second");
  EXPECT_FALSE(newReport());
  EXPECT_EQ(state(), DiagReportState(DiagReportSending{}));
  service.release();
  ASSERT_TRUE(runUntil([&] { return sending.done(); }, std::chrono::seconds(10), &scheduler));
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));
  EXPECT_EQ(posts().size(), 1);
  EXPECT_EQ(collections, 1);

  // While restoring: the restore of a stored attempt has started and waits for the store.
  restart();
  storeText(storedAttempt().encode());
  const qsizetype postsBefore = posts().size();
  // Set before the state is opened, so that the restore stops at the store and can be observed
  // halfway.
  protection->holdReads();
  DiagReportNotifier& restoring = openWithoutWaiting();
  ASSERT_TRUE(restoring.restoring());
  send("third");
  // Still idle: a send during the restore is dropped, not remembered for later.
  EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
  protection->releaseReads();
  ASSERT_TRUE(runUntil([&] { return !restoring.restoring(); }, std::chrono::seconds(10),
                       &scheduler));
  EXPECT_EQ(state(), failed(DiagRefusal::unavailable));
  EXPECT_EQ(posts().size(), postsBefore);
  EXPECT_EQ(collections, 1);
}

TEST_F(DiagReportNotifierTest, StoreFailuresShowUnavailableAndSendNothing) {
  // The new attempt cannot be written: nothing goes out, and the next try works.
  DiagReportNotifier& report = open();
  // Storing comes before posting, so a store that refuses the write stops the send before the
  // service hears of it. An attempt that was never stored is not kept in memory either.
  protection->refuseWrites = true;
  send();
  EXPECT_EQ(state(), failed(DiagRefusal::unavailable));
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(report.attempt(), std::nullopt);
  protection->refuseWrites = false;
  send();
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));

  // The stored attempt cannot be read at the start.
  restart();
  storeText(storedAttempt().encode());
  protection->refuseReads = true;
  DiagReportNotifier& unread = open();
  EXPECT_EQ(state(), failed(DiagRefusal::unavailable));
  // Not restored is what tells a failed read from a store that was read and held an attempt; both
  // show unavailable.
  EXPECT_FALSE(unread.restored());
  protection->refuseReads = false;
  // Trying again looks at the store again first, then sends what it finds.
  const qsizetype postsBefore = posts().size();
  send();
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));
  ASSERT_EQ(posts().size(), postsBefore + 1);
  // The id of the stored attempt, which proves that the retry sent that one and did not collect a
  // new report.
  EXPECT_EQ(posts().last().header("Idempotency-Key"), "00112233445566778899aabbccddeeff");
}

// After these answers the attempt is kept but marked, and send no longer posts it. The mark is in
// the store and so outlives a restart. The way out is newReport, after which the next send gets a
// new request id.
TEST_F(DiagReportNotifierTest, ARefusalForGoodMarksTheAttemptRejectedAndOffersANewReport) {
  const struct {
    const char* name;
    int status;
    QByteArray body;
  } cases[] = {
      {"a reused request id", 409, R"({"error":"idempotency_conflict"})"},
      {"a malformed report", 400, R"({"error":"not_a_report"})"},
      {"a report too large", 413, R"({"error":"too_large"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptPosts({DiagScript::answer(c.status, c.body)});
    DiagReportNotifier& report = open();
    send();
    EXPECT_EQ(state(), failed(DiagRefusal::rejected));
    std::optional<NativeReportAttempt> kept = stored();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->rejected) << "never sent again";
    EXPECT_TRUE(report.canStartNewReport());

    const qsizetype postsBefore = posts().size();
    send();
    EXPECT_EQ(state(), failed(DiagRefusal::rejected));
    EXPECT_EQ(posts().size(), postsBefore);

    restart();
    DiagReportNotifier& again = open();
    EXPECT_EQ(state(), failed(DiagRefusal::rejected));
    EXPECT_TRUE(again.canStartNewReport());
    EXPECT_TRUE(newReport());
    EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
    EXPECT_EQ(storedText(), std::nullopt);

    send();
    ASSERT_TRUE(std::holds_alternative<DiagReportSent>(state()));
    EXPECT_NE(service.reports().last().requestId.toStdString(), kept->requestId);
    restart();
  }
}

// With these the same attempt may still go through later, so it stays unmarked, newReport is
// turned down, and the second send posts it under the same id. A 409 is told apart by its body:
// with idempotency_conflict the attempt is rejected, with another error the answer reads as
// moving.
TEST_F(DiagReportNotifierTest, OtherRefusalsKeepTheAttemptForARetry) {
  const struct {
    const char* name;
    int status;
    DiagRefusal refusal;
  } cases[] = {
      {"too many reports", 429, DiagRefusal::tooOften},
      {"the subscription moves", 409, DiagRefusal::moving},
      {"a server error", 503, DiagRefusal::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptPosts({DiagScript::answer(c.status, R"({"error":"busy"})")});
    DiagReportNotifier& report = open();
    send();
    EXPECT_EQ(state(), failed(c.refusal));
    const std::optional<NativeReportAttempt> kept = stored();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->rejected);
    EXPECT_FALSE(report.canStartNewReport());
    EXPECT_FALSE(newReport());
    send();
    ASSERT_TRUE(std::holds_alternative<DiagReportSent>(state()));
    EXPECT_EQ(service.reports().last().requestId.toStdString(), kept->requestId);
    restart();
  }
}

TEST_F(DiagReportNotifierTest, AnOwnerChangeMidwayEndsAsAFailureNotAsSendingForEver) {
  // The subscription moves while the report is collected: nothing is stored or sent.
  DiagReportNotifier& report = open();
  // From this read of the manifest URL on the rig gives another one. The offset of 2 places the
  // change partway through the send, as the 3 further down does for newReport; both have to follow
  // if the notifier reads the URL more or fewer times.
  otherUrlFrom = urlReads + 2;
  send();
  EXPECT_EQ(state(), failed(DiagRefusal::unavailable));
  EXPECT_TRUE(service.requests().isEmpty());
  settleStore();
  EXPECT_EQ(storedText(), std::nullopt);
  otherUrlFrom.reset();
  send();
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state())) << "sending is not blocked";

  // The subscription moves just after a new report cleared the refused attempt.
  restart();
  NativeReportAttempt refused = storedAttempt();
  refused.rejected = true;
  storeText(refused.encode());
  DiagReportNotifier& again = open();
  ASSERT_EQ(state(), failed(DiagRefusal::rejected));
  otherUrlFrom = urlReads + 3;
  EXPECT_FALSE(newReport());
  EXPECT_EQ(state(), failed(DiagRefusal::rejected));
  otherUrlFrom.reset();
  EXPECT_TRUE(again.canStartNewReport());
  (void)report;
}

TEST_F(DiagReportNotifierTest, AnUnreadableStoredTextBlocksSendingUntilANewReport) {
  Json text = Json::parse(storedAttempt().encode());
  // The text is still valid JSON; the same id in upper-case letters is enough to make it
  // unreadable, as the format takes lower case.
  text["requestId"] = "00112233445566778899AABBCCDDEEFF";
  storeText(text.dump());
  DiagReportNotifier& report = open();
  EXPECT_EQ(state(), failed(DiagRefusal::rejected));
  EXPECT_TRUE(report.unreadable());
  EXPECT_TRUE(report.canStartNewReport());
  send();
  EXPECT_EQ(state(), failed(DiagRefusal::rejected));
  EXPECT_TRUE(service.requests().isEmpty());

  EXPECT_TRUE(newReport());
  EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
  EXPECT_EQ(storedText(), std::nullopt);
  send();
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));
}

TEST_F(DiagReportNotifierTest, NewReportWithoutASavedAttemptAnswersFalse) {
  DiagReportNotifier& report = open();
  EXPECT_FALSE(report.canStartNewReport());
  EXPECT_FALSE(newReport());
  EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
}

// No subscription means there is no key to report under, which gives unknownKey. The other two
// lack an owner for the attempt and give unavailable. Nothing is stored in these cases, so a later
// start has nothing to resend.
TEST_F(DiagReportNotifierTest, WithoutASubscriptionOrAnOwnerNothingIsSent) {
  const struct {
    const char* name;
    std::function<void(DiagReportNotifierTest&)> arrange;
    DiagRefusal refusal;
  } cases[] = {
      {"no stored subscription",
       [](auto& t) {
         t.run(t.store->replaceRecordNext(core::SubscriptionRecord(0, core::NoSubscription{})));

       },
       DiagRefusal::unknownKey},
      {"no session scope", [](auto& t) { t.scope.reset(); }, DiagRefusal::unavailable},
      {"the account still restoring",
       [](auto& t) {
         IosAccountState state = signedIn();
         state.restoring = true;
         t.account.set(state);
       },
       DiagRefusal::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    c.arrange(*this);
    send();
    EXPECT_EQ(state(), failed(c.refusal));
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(storedText(), std::nullopt);
    scope = "scope-1";
    account.set(signedIn());
    subscribe(kKey);
    restart();
  }
}

TEST_F(DiagReportNotifierTest, TheStateLivesWhileItIsHeld) {
  // In account mode it holds itself from the start...
  open();
  std::weak_ptr<DiagReportNotifier> first = lease.shared();
  lease.reset();
  ASSERT_FALSE(first.expired());
  EXPECT_EQ(entry->current(), first.lock()) << "the screen finds the same state again";

  // ...until a report was taken; then it goes with the screen, and the next one starts idle.
  open();
  // A taken report makes the state give up its hold, which leaves the lease as the last owner.
  send();
  ASSERT_TRUE(std::holds_alternative<DiagReportSent>(state()));
  lease.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(entry->current(), nullptr);
  open();
  EXPECT_EQ(state(), DiagReportState(DiagReportIdle{}));
}

// Without account mode there is no stored attempt and no idempotency key, and the lease alone
// keeps the state alive.
TEST_F(DiagReportNotifierTest, WithoutAccountModeAReportIsPostedAtOnce) {
  accountMode = false;
  open();
  EXPECT_FALSE(lease->keptAlive());
  send("plain");
  ASSERT_EQ(service.reports().size(), 1);
  EXPECT_EQ(state(), DiagReportState(DiagReportSent{service.reports().first().id}));
  EXPECT_TRUE(posts().first().header("Idempotency-Key").isNull());
  EXPECT_EQ(storedText(), std::nullopt);
  // Account changes mean nothing here.
  fence.advance();
  // In account mode the same step discards the attempt and the state goes back to idle.
  EXPECT_TRUE(std::holds_alternative<DiagReportSent>(state()));

  const std::weak_ptr<DiagReportNotifier> held = lease.shared();
  lease.reset();
  EXPECT_TRUE(held.expired());

  run(store->replaceRecordNext(core::SubscriptionRecord(0, core::NoSubscription{})));
  open();
  send();
  EXPECT_EQ(state(), failed(DiagRefusal::unknownKey));
}

}  // namespace
}  // namespace qox::app
