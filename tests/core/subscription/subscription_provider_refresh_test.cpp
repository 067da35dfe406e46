/*
 * Drives a SubscriptionProvider through restore, refresh and forget, and checks both the snapshots
 * it publishes and the record it leaves in the store. A typical test seeds the stored record,
 * scripts what the manifest client answers for each URL, runs one call and then settles, so that a
 * fetch still under way finishes before the assertions. Time moves only through the scheduler,
 * which lets budgets and the hourly refresh be tested exactly. Table tests build a fresh store and
 * provider per case, so no floor or shown catalog leaks from one case into the next. Hooks and
 * queued failures in the store stand for other writers and storage errors.
 */
#include <gtest/gtest.h>

#include <QNetworkReply>

#include "core/catalog/manifest_format_exception.h"
#include "core/catalog/singbox_compatibility.h"
#include "core/manifest/signed_manifest_refused.h"
#include "core/manifest/unexpected_manifest_status.h"
#include "core/runtime/timeout_error.h"
#include "core/subscription/subscription_store_exception.h"
#include "core/subscription/unsigned_not_found.h"
#include "core/subscription/unsigned_refusal.h"
#include "tests/core/subscription/provider_fixture.h"

namespace qox::core::testing {
namespace {

using namespace std::chrono_literals;
using Phase = SubscriptionPhase;

// Taking the base DomainError lets the tables pass a shared pointer to any concrete error where a
// ManifestResult is expected.
ManifestResult failure(std::shared_ptr<const DomainError> error) {
  return ManifestFailure{std::move(error)};
}

class SubscriptionProviderRefreshTest : public ProviderTest {};

// --- Judging ----------------------------------------------------------------------------------

TEST_F(SubscriptionProviderRefreshTest, JudgesEachAnswerAgainstWhatIsShown) {
  const QUrl url = keyUrl();
  // Only the start of this text is fixed here, which is why the loop below compares no more
  // characters than the expected message has.
  const std::string profilePrefix = "This subscription's profile is not supported: ";
  struct Case {
    const char* name;
    ManifestResult answer;
    bool shown;  // a catalog is shown when the answer arrives
    Phase phase;
    std::string message;  // "" for none
    bool manifest;
    bool cached;
  };
  // Both the engine version and the profile are wrong, so the message that comes out shows which
  // check ran first. Sequence 42 is above the 41 that active() holds, which keeps the version
  // floor from refusing the catalog before either check.
  const CatalogShape oldEngine{.sequence = 42, .singboxVersion = "1.9.0", .validProfile = false};
  // The same answer can give different phases depending on what is on show. A transport failure
  // leaves a shown catalog at ready with a message and the cached mark, but with nothing shown it
  // becomes unreachable. Refusals such as not found change the phase yet keep the shown catalog.
  // The old engine is the exception: the catalog on show goes away too.
  const Case cases[] = {
      {"transport failure, shown", FakeManifestClient::transportFailure(url), true, Phase::ready,
       transportText(url), true, true},
      {"transport failure, nothing shown", FakeManifestClient::transportFailure(url), false,
       Phase::unreachable, transportText(url), false, false},
      {"unexpected status, nothing shown", failure(std::make_shared<UnexpectedManifestStatus>(500)),
       false, Phase::unreachable, "Exception: unexpected manifest status 500", false, false},
      {"old engine and a bad profile: the engine is judged first", ok(oldEngine), true,
       Phase::unreachable, *checkCompatibility("1.9.0"), false, false},
      {"bad profile, shown", ok({.sequence = 42, .validProfile = false}), true, Phase::rejected,
       profilePrefix, true, true},
      {"not found, shown", ManifestNotFound{}, true, Phase::rejected, "not found", true, true},
      {"inactive, nothing shown", ManifestInactive{}, false, Phase::inactive, "", false, false},
      {"device limit, shown", ManifestDeviceLimit{}, true, Phase::deviceLimit, "", true, true},
      {"signature refused",
       failure(std::make_shared<SignedManifestRefused>("signed manifest refused: x")), true,
       Phase::unreachable, "ManifestFormatException: signed manifest refused: x", true, true},
      {"malformed catalog", failure(std::make_shared<ManifestFormatException>("bad locations")),
       false, Phase::rejected, "ManifestFormatException: bad locations", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySubscriptionStore caseStore;
    // Both starting records point at the same URL, so the cases differ only in whether a catalog
    // can be shown before the answer arrives.
    caseStore.record = c.shown ? active() : SubscriptionRecord(1, PendingSubscriptionLink{url});
    SubscriptionProvider caseProvider(client, caseStore, scheduler);
    // The client is shared by all cases, so the answer for this URL has to be set again before
    // each restore.
    client.answer(url, c.answer);
    run(caseProvider.restore());
    // restore() returns before its fetch has ended. Without this the assertions would see the
    // restored or loading snapshot instead of the judged one.
    settle();

    const auto& snapshot = caseProvider.current();
    EXPECT_EQ(snapshot->phase(), c.phase);
    // An empty expectation needs its own branch: a prefix comparison of length zero would accept
    // any message at all.
    if (c.message.empty()) {
      EXPECT_FALSE(snapshot->message());
    } else {
      // ASSERT leaves the test here when the message is absent, so the next line never
      // dereferences an empty optional.
      ASSERT_TRUE(snapshot->message());
      EXPECT_EQ(snapshot->message()->substr(0, c.message.size()), c.message);
    }
    EXPECT_EQ(snapshot->manifest() != nullptr, c.manifest);
    EXPECT_EQ(snapshot->cached(), c.cached);
    EXPECT_EQ(caseStore.record,
              c.shown ? active() : SubscriptionRecord(1, PendingSubscriptionLink{url}))
        << "a refusal never changes the record";
  }
}

TEST_F(SubscriptionProviderRefreshTest, StartUpShowsTheStoredCatalogThenTheConfirmedOne) {
  store.record = active();
  // Holding the answer keeps the fetch open, so the version and issue time checked next can only
  // come from the stored record.
  client.hold(keyUrl());
  run(provider->restore());  // does not wait for the fetch
  ASSERT_TRUE(client.holding(keyUrl()));
  EXPECT_EQ(provider->acceptedVersion(), version(41));
  EXPECT_EQ(provider->issuedAt(), issuedAt());

  client.release(keyUrl(), ok());
  settle();
  // The expected order is ready and cached from the store, then loading with that same catalog,
  // then ready and no longer cached once the server has confirmed it.
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0]->phase(), Phase::ready);
  EXPECT_TRUE(delivered[0]->cached());
  EXPECT_EQ(delivered[1]->phase(), Phase::loading);
  EXPECT_EQ(shownLocation(delivered[1]), "nl-ams");
  EXPECT_TRUE(delivered[1]->cached());
  EXPECT_EQ(delivered[1]->sharedManifest(), delivered[0]->sharedManifest())
      << "loading keeps showing the very same catalog";
  EXPECT_EQ(delivered[2]->phase(), Phase::ready);
  EXPECT_FALSE(delivered[2]->cached());
  EXPECT_FALSE(delivered[2]->message());
  EXPECT_EQ(store.writes, 0) << "the catalog verified is the stored one";
  EXPECT_EQ(provider->fetchedAt(), scheduler.now());
  // The catalog was fetched at this very moment and still counts as stale, so a recent fetch alone
  // does not make it fresh.
  EXPECT_EQ(provider->freshness(), (CatalogFreshnessState{CatalogFreshness::stale, false}));

  // A refresh the network fails keeps the confirmed catalog object on show, unconfirmed.
  delivered.clear();
  client.hold(keyUrl());
  auto failing = start(provider->refresh());
  // No catalog is supplied on release, so this refresh ends in a failure. The phase still returns
  // to ready because a catalog was already on show, and only the cached mark tells that it is
  // unconfirmed.
  client.releaseAll();
  settle();
  ASSERT_TRUE(failing.done());
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1]->phase(), Phase::ready);
  EXPECT_TRUE(delivered[1]->cached());
  for (const auto& snapshot : delivered) {
    EXPECT_EQ(snapshot->sharedManifest(), current()->sharedManifest());
  }
}

TEST_F(SubscriptionProviderRefreshTest, StartUpWithoutASubscriptionShowsTheSharedEmptySnapshot) {
  run(provider->restore());
  settle();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], SubscriptionSnapshot::empty());
  // With no record there is no URL to ask, so neither a fetch nor a freshness may result.
  EXPECT_TRUE(client.requests().isEmpty());
  EXPECT_FALSE(provider->freshness());
}

TEST_F(SubscriptionProviderRefreshTest, AStoredHttpLinkIsNeverFetched) {
  const QUrl http("http://catalog.qox.test/app/AbCdEf_Gh-12345678");
  store.record = SubscriptionRecord(3, PendingSubscriptionLink{http});
  run(provider->restore());
  // There is no settle() before this check: the refusal is already visible when restore() returns,
  // as no fetch has to be waited for.
  EXPECT_EQ(current()->phase(), Phase::unreachable);
  EXPECT_EQ(current()->message(), SubscriptionProvider::kInsecureStoredLink);
  // refresh() takes a path of its own to the stored link, so the scheme has to be refused there as
  // well as in restore().
  run(provider->refresh());
  EXPECT_EQ(current()->message(), SubscriptionProvider::kInsecureStoredLink);
  EXPECT_TRUE(client.requests().isEmpty());
}

TEST_F(SubscriptionProviderRefreshTest, AStoreThatCannotBeReadShowsAStorageFailure) {
  store.record = active();
  run(provider->restore());
  client.answer(keyUrl(), ok());
  settle();
  // Queued only after the restore has settled, so that the restore's own reads succeed and the
  // failure meets the refresh. It is used up by one read, which lets the later refresh succeed.
  store.readFailures.push_back(storeError("read"));
  run(provider->refresh());
  EXPECT_EQ(current()->phase(), Phase::storageFailure);
  EXPECT_EQ(current()->message(), "subscription store: read refused (EIO)");
  EXPECT_EQ(shownLocation(current()), "nl-ams") << "the shown catalog stays";
  EXPECT_TRUE(current()->cached());

  // The next refresh reads afresh and, the shown catalog being foreign to it, adopts the record.
  run(provider->refresh());
  EXPECT_EQ(current()->phase(), Phase::ready);
  EXPECT_FALSE(current()->cached());
}

TEST_F(SubscriptionProviderRefreshTest, ACarriedOverRecordWaitsForTheServer) {
  struct Case {
    const char* name;
    std::optional<std::string> candidate;
    Phase phase;
    bool manifest;
  };
  // Whether the candidate decodes decides the phase: a catalog that can be shown gives ready,
  // while an absent or undecodable one stays at legacyPending. The failed fetch is reported in the
  // message in all three cases.
  const Case cases[] = {
      {"no candidate", std::nullopt, Phase::legacyPending, false},
      {"candidate that does not decode", "not a catalog", Phase::legacyPending, false},
      {"decodable candidate", body(), Phase::ready, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySubscriptionStore caseStore;
    caseStore.record = SubscriptionRecord(0, LegacySubscription{keyUrl(), c.candidate});
    // Nothing is scripted on the shared client, so the primary and its mirror both fail and the
    // outcome depends on the candidate alone.
    SubscriptionProvider caseProvider(client, caseStore, scheduler);
    run(caseProvider.restore());
    settle();
    EXPECT_EQ(caseProvider.current()->phase(), c.phase);
    EXPECT_EQ(caseProvider.current()->message(), transportText(keyUrl(0)))
        << "the primary's failure, the mirror failing too";
    EXPECT_EQ(caseProvider.current()->manifest() != nullptr, c.manifest);
    // The cached mark follows the catalog: it is set when the candidate is on show, since no
    // server confirmed it, and clear when there is nothing to mark.
    EXPECT_EQ(caseProvider.current()->cached(), c.manifest);
  }
}

TEST_F(SubscriptionProviderRefreshTest, AStoredBodyThatNoLongerDecodesStillGivesItsFloor) {
  // The floor is stored beside the body, not derived from it. An unreadable body therefore loses
  // the issue and expiry times but still leaves version 40 as the lowest acceptable one, so the
  // damage cannot open the way to an older catalog.
  store.record = SubscriptionRecord(4, ActiveSubscription{keyUrl(), "garbage", version(40)});
  client.hold(keyUrl());
  run(provider->restore());
  EXPECT_EQ(provider->acceptedVersion(), version(40));
  EXPECT_FALSE(provider->issuedAt());
  EXPECT_FALSE(provider->expiresAt());
  EXPECT_EQ(current()->phase(), Phase::loading);
  EXPECT_FALSE(current()->manifest());
}

// --- Floor and mirrors ------------------------------------------------------------------------

TEST_F(SubscriptionProviderRefreshTest, AnOlderCatalogIsRefusedAndTheFloorKept) {
  const QUrl url("https://import.qox.test/sub/manifest.json");  // no mirrors for this one
  store.record = active({}, url);
  // Sequence 40 is below the accepted 41. The different location makes it visible which of the two
  // catalogs is on show afterwards.
  client.answer(url, ok({.sequence = 40, .location = "de-fra"}));
  run(provider->restore());
  settle();
  // Unlike a transport failure, an older catalog moves the phase to unreachable even though the
  // stored one stays on show.
  EXPECT_EQ(current()->phase(), Phase::unreachable);
  EXPECT_EQ(current()->message(), SubscriptionProvider::kOlderThanAccepted);
  EXPECT_EQ(shownLocation(current()), "nl-ams");
  EXPECT_TRUE(current()->cached());
  EXPECT_EQ(provider->acceptedVersion(), version(41));
  EXPECT_EQ(store.record, active({}, url));
  EXPECT_EQ(client.requests(), QList<QUrl>{url});
}

TEST_F(SubscriptionProviderRefreshTest, ANewerCatalogIsWrittenAndRaisesTheFloor) {
  store.record = active();
  // Sequence 42 passes the floor of 41, so the catalog is stored as well as shown.
  client.answer(keyUrl(), ok({.sequence = 42, .location = "de-fra"}));
  run(provider->restore());
  settle();
  EXPECT_EQ(current()->phase(), Phase::ready);
  EXPECT_EQ(shownLocation(current()), "de-fra");
  EXPECT_EQ(provider->acceptedVersion(), version(42));
  // A successful write moves the record's revision up by one, here to 2, and replaces body and
  // floor together.
  EXPECT_EQ(store.record, active({.sequence = 42, .location = "de-fra"}, keyUrl(), 2));
}

TEST_F(SubscriptionProviderRefreshTest, AnOlderPrimaryGivesWayToAMirror) {
  store.record = active();
  // The primary does answer, but with 40 against a floor of 41. That counts as a failed attempt,
  // so the mirror is asked and its 43 is accepted.
  client.answer(keyUrl(0), ok({.sequence = 40}));
  client.answer(keyUrl(1), ok({.sequence = 43, .location = "de-fra"}));
  run(provider->restore());
  settle();
  EXPECT_EQ(client.requests(), (QList<QUrl>{keyUrl(0), keyUrl(1)}));
  EXPECT_EQ(shownLocation(current()), "de-fra");
  EXPECT_EQ(provider->acceptedVersion(), version(43));
  EXPECT_EQ(store.record->url(), keyUrl(0)) << "the subscription keeps its own URL";
}

TEST_F(SubscriptionProviderRefreshTest, MirrorsKeepTheFirstSignedRefusal) {
  const std::string source = "https://mirror-a.qox.test/app/";
  // The stored catalog names an extra source. It is tried after the primary and before the mirror
  // at keyUrl(1), as the request list below shows.
  store.record = active({.sources = {source}});
  client.answer(underBase(source),
                failure(std::make_shared<SignedManifestRefused>("signed manifest refused: a")));
  client.answer(keyUrl(1),
                failure(std::make_shared<SignedManifestRefused>("signed manifest refused: b")));
  run(provider->restore());
  settle();
  EXPECT_EQ(client.requests(), (QList<QUrl>{keyUrl(0), underBase(source), keyUrl(1)}));
  // The primary has no scripted answer and fails in transport first, yet the message comes from
  // mirror a. A signed refusal thus outranks an earlier transport failure, and the later refusal
  // from b does not replace it.
  EXPECT_EQ(current()->phase(), Phase::unreachable);
  EXPECT_EQ(current()->message(), "ManifestFormatException: signed manifest refused: a");
}

TEST_F(SubscriptionProviderRefreshTest, RefusalsTheCatalogSaysAreSignedMustBeBelieved) {
  // The accepted catalog's issue time is the yardstick: a refusal signed earlier may be a replay
  // from before that catalog and is not believed.
  const WallTime issued = issuedAt();
  struct Case {
    const char* name;
    ManifestResult answer;
    Phase phase;
    std::string message;
    int requests;
  };
  // A believed refusal ends the search after one request and sets the phase. One not believed is
  // treated like a failed URL: the mirror is asked too, giving two requests, and the catalog stays
  // ready. With issue time T, T - 1s is ignored and T + 1s is believed, and the 404 signed exactly
  // at T shows that an equal time is enough.
  const Case cases[] = {
      {"unsigned 403", ManifestInactive{}, Phase::ready, UnsignedRefusal::kText, 2},
      {"403 signed before the accepted catalog", ManifestInactive{issued - 1s}, Phase::ready,
       UnsignedRefusal::kText, 2},
      {"403 signed after it", ManifestInactive{issued + 1s}, Phase::inactive, "", 1},
      {"unsigned 404", ManifestNotFound{}, Phase::ready, UnsignedNotFound::kText, 2},
      {"404 signed with the catalog", ManifestNotFound{issued}, Phase::rejected, "not found", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own client because the number of requests is checked, and a shared one
    // would carry the count over.
    FakeManifestClient caseClient(scheduler, CatalogTrustStore({key.trusted()}));
    MemorySubscriptionStore caseStore;
    // Both flags sit in the stored catalog, so the rule is already in force for the first fetch
    // after a restore.
    caseStore.record = active({.signedRefusals = true, .signedNotFound = true});
    SubscriptionProvider caseProvider(caseClient, caseStore, scheduler);
    caseClient.answer(keyUrl(0), c.answer);
    run(caseProvider.restore());
    settle();
    EXPECT_EQ(caseProvider.current()->phase(), c.phase);
    // The table writes an absent message as an empty string, so value_or folds the two together.
    EXPECT_EQ(caseProvider.current()->message().value_or(""), c.message);
    EXPECT_EQ(caseClient.requests().size(), c.requests);
  }
}

TEST_F(SubscriptionProviderRefreshTest, TheBudgetStopsTheMirrors) {
  const std::string a = "https://mirror-a.qox.test/app/";
  const std::string b = "https://mirror-b.qox.test/app/";
  store.record = active({.sources = {a, b}});
  run(provider->restore());
  settle();  // the restore's own fetch: every URL failed at once
  // The primary fails at once, mirror a fails after 5s, and mirror b would answer 20s after that,
  // at 25s. The 15s budget therefore ends while b is being waited for.
  client.answer(underBase(a), FakeManifestClient::transportFailure(underBase(a)), 5s);
  client.answer(underBase(b), ok({.sequence = 50}), 20s);
  // The restore has already asked these URLs once, so only requests from this index on belong to
  // the budgeted refresh.
  const int before = static_cast<int>(client.requests().size());

  auto refresh = start(provider->refresh(15s));
  scheduler.advance(14s);
  EXPECT_FALSE(refresh.done());
  scheduler.advance(1s);
  ASSERT_TRUE(refresh.done());
  // get() must not throw. A refresh that runs out of its own budget ends normally and reports
  // through the snapshot, whereas a caller that only joined gets a TimeoutError, as a later test
  // checks.
  refresh.get();
  EXPECT_EQ(client.requests().mid(before), (QList<QUrl>{keyUrl(0), underBase(a), underBase(b)}))
      << "the budget ran out during the second mirror: the third is not fetched";
  EXPECT_EQ(current()->phase(), Phase::ready);
  // With no signed refusal among the failures, the primary's error is the one kept. Mirror b's
  // sequence 50 never counts, so the floor stays at 41.
  EXPECT_EQ(current()->message(), transportText(keyUrl(0)));
  EXPECT_EQ(provider->acceptedVersion(), version(41));
}

// --- Single flight and the hourly refresh -----------------------------------------------------

TEST_F(SubscriptionProviderRefreshTest, TwoRefreshesMakeOneFetch) {
  store.record = active();
  // The answer is held so that the second call surely arrives while the first fetch is still open.
  client.hold(keyUrl());
  auto first = start(provider->refresh());
  auto second = start(provider->refresh());
  settle();
  EXPECT_EQ(client.requests().size(), 1);
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());

  client.release(keyUrl(), ok({.sequence = 42}));
  settle();
  ASSERT_TRUE(first.done());
  ASSERT_TRUE(second.done());
  EXPECT_EQ(current()->phase(), Phase::ready);
  EXPECT_EQ(client.requests().size(), 1);

  // A finished refresh must be released for joining, or later calls would return its old result
  // and never reach the network again.
  client.answer(keyUrl(), ok({.sequence = 42}));
  run(provider->refresh());  // the finished refresh is not joined again
  EXPECT_EQ(client.requests().size(), 2);
}

TEST_F(SubscriptionProviderRefreshTest, ABudgetedJoinGivesUpWhileTheRefreshGoesOn) {
  store.record = active();
  client.hold(keyUrl());
  auto owner = start(provider->refresh());
  // This call finds the first refresh in flight and joins it. Its 15s budget limits only its own
  // waiting and must not cancel the fetch the owner started without a budget.
  auto joined = start(provider->refresh(15s));
  scheduler.advance(15s);
  ASSERT_TRUE(joined.done());
  EXPECT_THROW(joined.get(), TimeoutError);
  EXPECT_FALSE(owner.done());

  client.release(keyUrl(), ok({.sequence = 42}));
  settle();
  ASSERT_TRUE(owner.done());
  EXPECT_EQ(current()->phase(), Phase::ready);
  EXPECT_EQ(provider->acceptedVersion(), version(42));
}

TEST_F(SubscriptionProviderRefreshTest, RefreshesEveryHourFromConstruction) {
  store.record = active();
  client.answer(keyUrl(), ok());
  // No restore() is called, so the only thing that can cause a request is the timer that started
  // with the provider. At 59 minutes there is none, at 60 the first, and at 120 the second.
  scheduler.advance(59min);
  EXPECT_TRUE(client.requests().isEmpty());
  scheduler.advance(1min);
  EXPECT_EQ(client.requests().size(), 1);
  EXPECT_EQ(current()->phase(), Phase::ready);
  scheduler.advance(1h);
  EXPECT_EQ(client.requests().size(), 2);
}

// --- Writes -----------------------------------------------------------------------------------

TEST_F(SubscriptionProviderRefreshTest, AConflictingWriteShowsTheRecordFound) {
  const QUrl other = keyUrl(0, "ZyXwVuTs-987654");
  store.record = active();
  client.answer(keyUrl(), ok({.sequence = 42}));
  // The hook swaps the record after the provider has read it and before its write goes in, which
  // imitates another writer. The write then meets revision 7 instead of the one it was based on
  // and has to be refused.
  store.beforeWrite = [&] { store.record = active({.location = "de-fra"}, other, 7); };
  run(provider->restore());
  settle();
  EXPECT_EQ(store.record, active({.location = "de-fra"}, other, 7)) << "nothing was overwritten";
  EXPECT_EQ(current()->phase(), Phase::ready);
  // The adopted catalog comes from the store and no server has confirmed it, hence cached. The
  // floor is 41 again, taken from the adopted record and not from the 42 that could not be
  // written.
  EXPECT_TRUE(current()->cached());
  EXPECT_EQ(shownLocation(current()), "de-fra");
  EXPECT_EQ(provider->acceptedVersion(), version(41));
}

TEST_F(SubscriptionProviderRefreshTest, AnAdoptedRecordWithoutACatalogIsFetchedNext) {
  const QUrl other = keyUrl(0, "ZyXwVuTs-987654");
  store.record = active();
  client.answer(keyUrl(), ok());
  run(provider->restore());
  settle();

  // A newer sequence is needed to provoke a write at all, since confirming the stored catalog
  // writes nothing. The write is what runs into the hook below.
  client.answer(keyUrl(), ok({.sequence = 42}));
  client.answer(other, ok({.location = "de-fra"}));
  store.beforeWrite = [&] {
    // The adopted record has neither a readable body nor a floor, so there is nothing to show and
    // nothing to compare versions with. The provider has to fetch from the new link before it can
    // show a catalog.
    store.record = SubscriptionRecord(7, ActiveSubscription{other, "garbage", std::nullopt});
  };
  delivered.clear();
  run(provider->refresh());
  settle();
  ASSERT_GE(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], SubscriptionSnapshot::loading()) << "nothing of it can be shown";
  EXPECT_EQ(client.requests().back(), other);
  EXPECT_EQ(current()->phase(), Phase::ready);
  EXPECT_EQ(shownLocation(current()), "de-fra");
  // The follow-up write builds on the adopted revision 7 and yields 8, which shows that the
  // provider took over the record's revision along with its link.
  EXPECT_EQ(store.record, active({.location = "de-fra"}, other, 8));
}

TEST_F(SubscriptionProviderRefreshTest, AFailedWriteIsShownByWhatTheStoreHolds) {
  struct Case {
    const char* name;
    // Holds the error to throw, whether the write took effect all the same, and optionally a
    // different record to leave in the store.
    MemorySubscriptionStore::WriteFailure failure;
    Phase phase;
    bool manifest;
    std::optional<CatalogVersion> floor;
  };
  // A write that reports an error may still have been stored, so the outcome follows what the
  // store holds afterwards. If the new record is there, it counts as success with floor 42 and no
  // message. If the old one is there, the floor stays at 41 and the error is shown. A third record
  // is adopted, and here it holds no subscription, so catalog and floor both go.
  const Case cases[] = {
      {"the write landed after all",
       {storeError("write"), true, std::nullopt},
       Phase::ready,
       true,
       version(42)},
      {"nothing was written",
       {storeError("write"), false, std::nullopt},
       Phase::ready,
       true,
       version(41)},
      {"a third record is stored",
       {storeError("write"), false, SubscriptionRecord(9, NoSubscription{})},
       Phase::unreachable,
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySubscriptionStore caseStore;
    caseStore.record = active();
    SubscriptionProvider caseProvider(client, caseStore, scheduler);
    // Without a sequence above 41 there would be no write, and the queued failure would never be
    // met.
    client.answer(keyUrl(), ok({.sequence = 42}));
    caseStore.writeFailures.push_back(c.failure);
    run(caseProvider.restore());
    settle();
    const auto& snapshot = caseProvider.current();
    EXPECT_EQ(snapshot->phase(), c.phase);
    EXPECT_EQ(snapshot->manifest() != nullptr, c.manifest);
    EXPECT_EQ(caseProvider.acceptedVersion(), c.floor);
    if (c.failure.landed) {
      EXPECT_FALSE(snapshot->message());
    } else {
      EXPECT_EQ(snapshot->message(), "subscription store: write refused (EIO)");
    }
  }
}

// --- Forget -----------------------------------------------------------------------------------

TEST_F(SubscriptionProviderRefreshTest, ForgetShowsDeletingThenEmpty) {
  store.record = active();
  client.answer(keyUrl(), ok());
  run(provider->restore());
  settle();
  // Dropping the start-up snapshots lets the checks below count just the two that forget()
  // publishes.
  delivered.clear();

  run(provider->forget());
  settle();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], SubscriptionSnapshot::deleting());
  EXPECT_EQ(delivered[1], SubscriptionSnapshot::empty());
  // Forgetting does not remove the record but writes one that says there is no subscription. The
  // assertion also guards the dereference on the next line.
  ASSERT_TRUE(store.record);
  EXPECT_TRUE(store.record->as<NoSubscription>());
  EXPECT_FALSE(provider->acceptedVersion());
  EXPECT_FALSE(provider->fetchedAt());
  EXPECT_FALSE(provider->freshness());
}

TEST_F(SubscriptionProviderRefreshTest, ForgetDuringAFetchDropsTheFetchedCatalog) {
  store.record = active();
  client.hold(keyUrl());
  auto refresh = start(provider->refresh());
  settle();
  // forget() completes while the fetch is still held. The catalog released afterwards must neither
  // be stored nor shown, or the forgotten subscription would come back.
  run(provider->forget());
  client.release(keyUrl(), ok({.sequence = 42}));
  settle();
  ASSERT_TRUE(refresh.done());
  // The last two snapshots are deleting and then empty, so the late answer published nothing after
  // them, although the refresh itself did finish.
  EXPECT_EQ(delivered.back(), SubscriptionSnapshot::empty());
  EXPECT_EQ(delivered[delivered.size() - 2], SubscriptionSnapshot::deleting());
  EXPECT_TRUE(store.record->as<NoSubscription>());
  EXPECT_FALSE(provider->acceptedVersion());
}

TEST_F(SubscriptionProviderRefreshTest, AFailedForgetSaysSoTwice) {
  store.record = active();
  // The write fails and does not land, so the old record is still in place when forget() gives up.
  store.writeFailures.push_back({storeError("write"), false, std::nullopt});
  // The failure reaches the caller as an exception and observers as a message on the snapshot. The
  // phase stays at deleting, but the snapshot is no longer the plain deleting() one because it
  // carries that message.
  EXPECT_THROW(run(provider->forget()), SubscriptionStoreException);
  EXPECT_EQ(current()->phase(), Phase::deleting);
  EXPECT_NE(current(), SubscriptionSnapshot::deleting());
  EXPECT_EQ(current()->message(), "subscription store: write refused (EIO)");
  EXPECT_EQ(store.record, active());
}

}  // namespace
}  // namespace qox::core::testing
