/*
 * Tests of importing a subscription link: what the caller is told, what is stored, and what
 * listeners and current() show, which can all differ for one import. Most tests script the fake
 * client, run the provider on virtual time and compare the whole stored record, revision included,
 * so an unexpected write shows up as a higher revision. Held fetches let a test place another
 * import, a forget or a foreign write in the middle of one. The last test repeats the basic path
 * over the encrypted store on disk.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/store/data_protection.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/core/subscription/provider_fixture.h"
#include "tests/support/temp_dir.h"

namespace qox::core::testing {
namespace {

using namespace std::chrono_literals;
using Phase = SubscriptionPhase;

const QUrl kOther = keyUrl(0, "OtherKey_12345");
const QUrl kThird = keyUrl(0, "ThirdKey_12345");

// The refusal's snapshot, or null when the outcome is not a refusal.
SubscriptionSnapshotRef refusal(const ImportOutcome& outcome) {
  const auto* refused = std::get_if<ImportRefused>(&outcome);
  return refused ? refused->snapshot : nullptr;
}

class SubscriptionProviderImportTest : public ProviderTest {
 protected:
  // A subscription stored and shown, its catalog confirmed.
  void subscribe() {
    // The record starts at revision 1 with catalog sequence 41; later expectations count from
    // there.
    store.record = active();
    client.answer(keyUrl(), ok());
    run(provider->restore());
    settle();
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(current()->phase(), Phase::ready);
    // Drops the snapshots of the restore, so a test can expect that nothing further was delivered.
    delivered.clear();
  }
};

TEST_F(SubscriptionProviderImportTest, AnImportThatVerifiesBecomesTheSubscription) {
  client.answer(keyUrl(), ok());
  const ImportOutcome outcome = run(provider->importManifestUrls({keyUrl(), keyUrl(1)}));
  settle();
  EXPECT_TRUE(std::holds_alternative<ImportCommitted>(outcome));
  // The second address is a fallback: the first one verified, so it is not fetched.
  EXPECT_EQ(client.requests(), QList<QUrl>{keyUrl()});
  EXPECT_EQ(store.record, active());
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]->phase(), Phase::loading);
  // The phase is loading, yet the snapshot differs from the one loading() gives.
  EXPECT_NE(delivered[0], SubscriptionSnapshot::loading());
  EXPECT_EQ(delivered[1]->phase(), Phase::ready);
  EXPECT_FALSE(delivered[1]->cached());
  EXPECT_EQ(provider->acceptedVersion(), version(41));
  EXPECT_EQ(provider->fetchedAt(), scheduler.now());

  EXPECT_THROW(run(provider->importManifestUrls({})), std::invalid_argument);
}

TEST_F(SubscriptionProviderImportTest, AnHttpLinkIsRefusedWithoutBeingSent) {
  client.hold(kOther);
  auto pending = start(provider->importManifestUrl(kOther));
  settle();
  // Counted once the held import has started, so its own snapshots do not blur the check below.
  const std::size_t shown = delivered.size();

  const ImportOutcome outcome =
      run(provider->importManifestUrl(QUrl("http://catalog.qox.test/app/AbCdEf_Gh-12345678")));
  const auto snapshot = refusal(outcome);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->phase(), Phase::rejected);
  EXPECT_EQ(snapshot->message(), SubscriptionProvider::kInsecureLink);
  EXPECT_EQ(client.requests(), QList<QUrl>{kOther});
  EXPECT_EQ(delivered.size(), shown) << "nothing emitted";

  // The import sequence did not move: the import started before still commits.
  client.release(kOther, ok());
  settle();
  ASSERT_TRUE(pending.done());
  EXPECT_TRUE(std::holds_alternative<ImportCommitted>(pending.get()));
}

TEST_F(SubscriptionProviderImportTest, AFirstImportRefusedKeepsTheLinkAsPending) {
  client.answer(kOther, ManifestInactive{});
  const ImportOutcome outcome = run(provider->importManifestUrl(kOther));
  settle();
  const auto snapshot = refusal(outcome);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->phase(), Phase::inactive);
  // With nothing stored before, the refusal itself becomes the state shown.
  EXPECT_EQ(current(), snapshot);
  EXPECT_EQ(store.record, SubscriptionRecord(1, PendingSubscriptionLink{kOther}));

  // A later refresh fetches the pending link.
  client.answer(kOther, ok());
  run(provider->refresh());
  EXPECT_EQ(current()->phase(), Phase::ready);
  // The pending link was revision 1, so the catalog that replaces it is revision 2.
  EXPECT_EQ(store.record, active({}, kOther, 2));
}

TEST_F(SubscriptionProviderImportTest, ARefusedImportLeavesAStoredSubscriptionAlone) {
  struct Case {
    const char* name;
    ManifestResult answer;
    Phase phase;
    std::string message;
  };
  // The inactive answer carries a time one second after the stored catalog was issued; the test
  // below covers one without a time.
  const Case cases[] = {
      {"key not found", ManifestNotFound{}, Phase::rejected, "not found"},
      {"inactive", ManifestInactive{issuedAt() + 1s}, Phase::inactive, ""},
      {"device limit", ManifestDeviceLimit{}, Phase::deviceLimit, ""},
      {"network down, although a catalog is shown", FakeManifestClient::transportFailure(kOther),
       Phase::unreachable, transportText(kOther)},
  };
  subscribe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubscriptionSnapshotRef before = current();
    // Replaces the standing answer of the previous case, so one URL serves them all.
    client.answer(kOther, c.answer);
    const auto snapshot = refusal(run(provider->importManifestUrl(kOther)));
    settle();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->phase(), c.phase);
    // A missing message and an empty one count as equal here.
    EXPECT_EQ(snapshot->message().value_or(""), c.message);
    EXPECT_EQ(current(), before);
    EXPECT_TRUE(delivered.empty());
    // Comparing against a freshly built record works because body() keeps one signed text per
    // payload; signing anew would give a different one.
    EXPECT_EQ(store.record, active());
  }
  // The last case's answer still stands for kOther, so this import meets the transport failure
  // again.
  EXPECT_FALSE(refusal(run(provider->importManifestUrl(kOther)))->manifest())
      << "a transport failure of an import carries no catalog";
}

TEST_F(SubscriptionProviderImportTest, AnUnsignedRefusalIsNotBelievedWhenTheCatalogSignsThem) {
  // The stored catalog declares that refusals are signed, which is what makes the bare refusal
  // below not count.
  store.record = active({.signedRefusals = true});
  client.answer(keyUrl(), ok({.signedRefusals = true}));
  run(provider->restore());
  settle();
  client.answer(kOther, ManifestInactive{});
  const auto snapshot = refusal(run(provider->importManifestUrl(kOther)));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->phase(), Phase::unreachable);
  EXPECT_EQ(snapshot->message(), "the server refused access without a signature");
  // The last two requests are the import's; the restore made the earlier ones. The mirror is the
  // same key under the second base. It has no script and so refuses the connection, yet the
  // outcome still tells of the unsigned refusal.
  EXPECT_EQ(client.requests().mid(client.requests().size() - 2),
            (QList<QUrl>{kOther, keyUrl(1, "OtherKey_12345")}))
      << "the mirror is tried";
}

TEST_F(SubscriptionProviderImportTest, AnImportIgnoresTheFloor) {
  subscribe();
  // Sequence 30 lies below the accepted 41. The import is committed all the same and takes the
  // accepted version down to 30.
  client.answer(kOther, ok({.sequence = 30, .location = "de-fra"}));
  EXPECT_TRUE(std::holds_alternative<ImportCommitted>(run(provider->importManifestUrl(kOther))));
  EXPECT_EQ(provider->acceptedVersion(), version(30));
  EXPECT_EQ(store.record, active({.sequence = 30, .location = "de-fra"}, kOther, 2));
  EXPECT_EQ(shownLocation(current()), "de-fra");
}

TEST_F(SubscriptionProviderImportTest, TheNewestImportWinsWhicheverFetchEndsFirst) {
  // The second pass builds on the first, with kThird stored and "x" shown. The older import
  // carries "de-fra" in both, so it would be noticed if it got through.
  for (const bool olderFirst : {true, false}) {
    SCOPED_TRACE(olderFirst ? "the older fetch ends first" : "the newer fetch ends first");
    client.hold(kOther);
    client.hold(kThird);
    auto older = start(provider->importManifestUrl(kOther));
    auto newer = start(provider->importManifestUrl(kThird));
    // Both fetches must be held before either is released; the older import is then already
    // overtaken, even when its answer comes first.
    settle();
    client.release(olderFirst ? kOther : kThird, ok({.location = olderFirst ? "de-fra" : "x"}));
    settle();
    client.release(olderFirst ? kThird : kOther, ok({.location = olderFirst ? "x" : "de-fra"}));
    settle();
    ASSERT_TRUE(older.done() && newer.done());
    EXPECT_TRUE(std::holds_alternative<ImportSuperseded>(older.get()));
    EXPECT_TRUE(std::holds_alternative<ImportCommitted>(newer.get()));
    EXPECT_EQ(store.record->url(), kThird);
    EXPECT_EQ(shownLocation(current()), "x");
  }
}

TEST_F(SubscriptionProviderImportTest, ForgetVoidsAnImportStillFetching) {
  client.hold(kOther);
  auto import = start(provider->importManifestUrl(kOther));
  settle();
  // Finishes while the fetch is still held, so forgetting does not wait for the import.
  run(provider->forget());
  client.release(kOther, ok());
  settle();
  ASSERT_TRUE(import.done());
  EXPECT_TRUE(std::holds_alternative<ImportSuperseded>(import.get()));
  // Revision 1 is the write made by forget(); a late commit would have added another.
  EXPECT_EQ(store.record, SubscriptionRecord(1, NoSubscription{}));
  EXPECT_EQ(current(), SubscriptionSnapshot::empty());
}

TEST_F(SubscriptionProviderImportTest, ARefusedImportShowsWhatAnotherWriterStored) {
  store.record = SubscriptionRecord(1, PendingSubscriptionLink{kOther});
  client.hold(kThird);
  auto import = start(provider->importManifestUrl(kThird));
  settle();
  // Set directly on the field, so the provider gets no notice of it and can learn of it only by
  // reading the store again.
  store.record = active({.location = "de-fra"}, keyUrl(), 5);  // the account code, say
  client.release(kThird, ManifestInactive{});
  settle();
  ASSERT_TRUE(import.done());
  const auto snapshot = refusal(import.get());
  ASSERT_TRUE(snapshot);
  // The caller still gets the refusal of its own link, while current() turns to the other writer's
  // catalog.
  EXPECT_EQ(snapshot->phase(), Phase::inactive);
  EXPECT_EQ(current()->phase(), Phase::ready);
  // keyUrl() has no scripted answer, so no fetch could have confirmed this catalog.
  EXPECT_TRUE(current()->cached());
  EXPECT_EQ(shownLocation(current()), "de-fra");
  EXPECT_EQ(store.record, active({.location = "de-fra"}, keyUrl(), 5));
}

TEST_F(SubscriptionProviderImportTest, ASecondImportOverAPendingLinkIsQuietUntilItCommits) {
  client.answer(kOther, ManifestInactive{});
  run(provider->importManifestUrl(kOther));
  settle();
  // Clears what the first import showed; the second must add nothing.
  delivered.clear();

  client.answer(kThird, ManifestNotFound{});
  const auto snapshot = refusal(run(provider->importManifestUrl(kThird)));
  settle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->phase(), Phase::rejected);
  EXPECT_EQ(snapshot->message(), "not found");
  EXPECT_TRUE(delivered.empty());
  // The first link stays pending, still at revision 1: the refused second link was not written
  // over it.
  EXPECT_EQ(store.record, SubscriptionRecord(1, PendingSubscriptionLink{kOther}));

  client.answer(kThird, ok());
  EXPECT_TRUE(std::holds_alternative<ImportCommitted>(run(provider->importManifestUrl(kThird))));
  EXPECT_EQ(store.record, active({}, kThird, 2));
}

TEST_F(SubscriptionProviderImportTest, AStoreThatCannotBeReadMakesTheImportQuiet) {
  // One queued error fails one read; later reads would succeed.
  store.readFailures.push_back(storeError("read"));
  client.answer(kOther, ManifestInactive{});
  const auto snapshot = refusal(run(provider->importManifestUrl(kOther)));
  settle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->phase(), Phase::inactive);
  EXPECT_TRUE(delivered.empty());
  // With a readable empty store, the same refusal would leave kOther as a pending link.
  EXPECT_FALSE(store.record) << "no pending link is written";
}

TEST_F(SubscriptionProviderImportTest, AFailedCommitIsRaisedUnlessTheRecordLanded) {
  client.answer(kOther, ok());
  // The record is stored and the error thrown afterwards. The import counts as committed because
  // the store does hold it.
  store.writeFailures.push_back({storeError("write"), true, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<ImportCommitted>(run(provider->importManifestUrl(kOther))));
  EXPECT_EQ(store.record, active({}, kOther, 1));

  // Neither landed nor replaced: the store keeps kOther, and the import throws where a refusal
  // would have returned an outcome.
  store.writeFailures.push_back({storeError("write"), false, std::nullopt});
  client.answer(kThird, ok({.location = "de-fra"}));
  EXPECT_THROW(run(provider->importManifestUrl(kThird)), SubscriptionStoreException);
  EXPECT_EQ(store.record, active({}, kOther, 1));
  // "nl-ams" is the default location, from the first import; "de-fra" would mean that the failed
  // one was shown.
  EXPECT_EQ(shownLocation(current()), "nl-ams") << "the catalog is not shown as committed";
}

// The same provider over the real encrypted store in a temporary folder.
class SubscriptionProviderSecureStoreTest : public ProviderTest {
 protected:
  // Each call builds new objects over the same folder, so nothing kept in an earlier store object
  // carries over.
  std::unique_ptr<SecureSubscriptionStore> openStore() {
    const auto folder = temp.path() / "QOX";
    return std::make_unique<SecureSubscriptionStore>(
        scheduler, std::make_shared<SecureKeyValueFile>(
                       folder, std::shared_ptr<DataProtection>(makeUserDataProtection(folder))));
  }
  template <typename T>
  T drive(QCoro::Task<T> task) {
    // Used in place of run(), which gives up if a single settle() leaves the task unfinished.
    return ::qox::testing::runTask(std::move(task), &scheduler);
  }

  ::qox::testing::TempDir temp;
};

TEST_F(SubscriptionProviderSecureStoreTest, KeepsTheSubscriptionAcrossARestart) {
  client.answer(keyUrl(), ok());
  {
    // The scope ends the first provider and then its store, in that order, before the folder is
    // opened again.
    auto secure = openStore();
    SubscriptionProvider first(client, *secure, scheduler);
    EXPECT_TRUE(std::holds_alternative<ImportCommitted>(drive(first.importManifestUrl(keyUrl()))));
  }
  auto secure = openStore();
  SubscriptionProvider restarted(client, *secure, scheduler);
  drive(restarted.restore());
  // The catalog is there as soon as restore() ends; the wait below is for the fetch that confirms
  // it.
  EXPECT_TRUE(restarted.current()->manifest());
  EXPECT_EQ(restarted.acceptedVersion(), version(41));
  ASSERT_TRUE(::qox::testing::runUntil(
      [&] {
        return restarted.current()->phase() == Phase::ready && !restarted.current()->cached();
      },
      std::chrono::seconds(10), &scheduler));
  // Still revision 1: confirming the same catalog did not raise it.
  EXPECT_EQ(drive(secure->readRecord()), active({}, keyUrl(), 1));

  drive(restarted.forget());
  EXPECT_EQ(restarted.current(), SubscriptionSnapshot::empty());
  // A third store over the folder shows that the forgetting reached the disk and not just the open
  // store.
  auto reopened = openStore();
  EXPECT_EQ(drive(readManifestUrl(*reopened)), std::nullopt);
}

}  // namespace
}  // namespace qox::core::testing
