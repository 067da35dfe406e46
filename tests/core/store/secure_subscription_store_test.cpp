/*
 * Drives SecureSubscriptionStore over a real encrypted file: one subscription record guarded by a
 * revision number, and separate text values such as the device id. Its operations are coroutines
 * carried out one after another, even across store objects, and the fixture's run waits for their
 * results. replaceRecordIf writes only if the stored revision is the expected one, while
 * replaceRecordNext moves past whatever is stored. The tests also use a SecureKeyValueFile
 * directly, to plant damaged or older content and to see what was really written.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/store/data_protection.h"
#include "core/store/platform_storage_error.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "core/subscription/subscription_record_corrupt.h"
#include "core/subscription/subscription_store_conflict.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const QUrl kManifestUrl("https://cat.example/app/k3y");

// Equal arguments give equal records, so the tests can build the expected record anew instead of
// keeping the one they wrote.
SubscriptionRecord active(std::int64_t revision, std::string raw = "{}") {
  return SubscriptionRecord(
      revision, ActiveSubscription{kManifestUrl, std::move(raw), CatalogVersion{"a", 1, 2}});
}

class SecureSubscriptionStoreTest : public qox::testing::TempDirTest {
 protected:
  fs::path folder() const { return temp.path() / "QOX"; }
  // Each call builds a new file object and a new protection over the same folder, so two stores
  // opened this way share what is on disk and not an object.
  std::shared_ptr<SecureKeyValueFile> openFile() const {
    return std::make_shared<SecureKeyValueFile>(
        folder(), std::shared_ptr<DataProtection>(makeUserDataProtection(folder())));
  }
  std::unique_ptr<SecureSubscriptionStore> openStore() {
    return std::make_unique<SecureSubscriptionStore>(scheduler, openFile());
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Passes the scheduler that the stores are built on, so that it can be worked while the task
    // is awaited.
    return qox::testing::runTask(std::move(task), &scheduler);
  }
  // E comes first so that a test names only the error it expects, and T follows from the task. An
  // error of another type passes through and fails the test. If there is no error at all, the
  // function has no E to return, so it records the failure and throws to end the test.
  template <typename E, typename T>
  E failure(QCoro::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const E& e) {
      return e;
    }
    ADD_FAILURE() << "no error of the expected type";
    throw std::logic_error("no error");
  }
  // Goes around the store to the raw text, and so shows the JSON as it was written.
  std::optional<Json> storedRecord() const {
    const auto text = file->read("qox.subscription");
    return text ? std::optional<Json>(Json::parse(*text)) : std::nullopt;
  }

  // The order matters: store is built on scheduler, so scheduler must come before it and be
  // destroyed after it. store gets its own file object from openStore, which leaves file free to
  // read and change the disk behind its back.
  qox::testing::FakeScheduler scheduler;
  std::shared_ptr<SecureKeyValueFile> file = openFile();
  std::unique_ptr<SecureSubscriptionStore> store = openStore();
};

TEST_F(SecureSubscriptionStoreTest, KeepsEveryValueAcrossARestart) {
  run(store->replaceRecordIf(active(1, "body"), std::nullopt));
  run(store->writeDeviceId("device"));
  run(store->writeClashSecret("secret"));
  run(store->writeNativeReport("report"));
  run(store->writeIosAccountSession("session"));

  auto restarted = openStore();
  EXPECT_EQ(run(restarted->readRecord()), active(1, "body"));
  EXPECT_EQ(run(readManifestUrl(*restarted)), kManifestUrl);
  EXPECT_EQ(run(restarted->readDeviceId()), "device");
  EXPECT_EQ(run(restarted->readClashSecret()), "secret");
  EXPECT_EQ(run(restarted->readNativeReport()), "report");
  EXPECT_EQ(run(restarted->readIosAccountSession()), "session");

  // Cleared through one store and read through the other, so an answer remembered from before
  // would be noticed.
  run(restarted->clearNativeReport());
  run(restarted->clearIosAccountSession());
  EXPECT_EQ(run(store->readNativeReport()), std::nullopt);
  EXPECT_EQ(run(store->readIosAccountSession()), std::nullopt);
  // An ordered_json keeps its keys in the order they were added, so comparing the dumps checks the
  // order of the stored fields too.
  EXPECT_EQ(storedRecord()->dump(), active(1, "body").toJson().dump());
}

TEST_F(SecureSubscriptionStoreTest, NothingStoredReadsAsNoRecord) {
  EXPECT_EQ(run(store->readRecord()), std::nullopt);
  EXPECT_EQ(run(readManifestUrl(*store)), std::nullopt);
  EXPECT_EQ(run(store->readDeviceId()), std::nullopt);
  // A record that says there is no subscription is still a record, but it has no address to give.
  run(store->replaceRecordNext(SubscriptionRecord(1, NoSubscription{})));
  EXPECT_EQ(run(readManifestUrl(*store)), std::nullopt);
}

TEST_F(SecureSubscriptionStoreTest, NextRevisionMovesPastTheStoredOne) {
  // The revision written is the larger of the given one and the stored one plus 1. With 5 stored,
  // 1 and 5 both become 6, while 9 stays 9. Nothing stored counts as revision 0, so a given 0
  // becomes 1. Content that is not a valid record counts as nothing and is overwritten, which is
  // why 3 stays 3.
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::int64_t given;
    std::int64_t written;
  } cases[] = {
      {"nothing stored", std::nullopt, 1, 1},
      {"nothing stored, revision 0", std::nullopt, 0, 1},
      {"stored 5, given 1", active(5).toJson().dump(), 1, 6},
      {"stored 5, given 5", active(5).toJson().dump(), 5, 6},
      {"stored 5, given 9", active(5).toJson().dump(), 9, 9},
      {"stored JSON array", "[1]", 3, 3},
      {"stored bad record", R"({"schema":2})", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      // Planted through the file, since the store itself would not write an invalid record.
      file->write("qox.subscription", *c.stored);
    } else {
      file->remove("qox.subscription");
    }
    const auto record = SubscriptionRecord(c.given, PendingSubscriptionLink{kManifestUrl});
    EXPECT_EQ(run(store->replaceRecordNext(record)), record.withRevision(c.written));
    EXPECT_EQ(run(store->readRecord()), record.withRevision(c.written));
  }
}

TEST_F(SecureSubscriptionStoreTest, ConditionalWriteNeedsTheExpectedRevision) {
  run(store->replaceRecordIf(active(4), std::nullopt));
  EXPECT_EQ(run(store->readRecord()), active(4));

  // The empty expected revision means that nothing may be stored yet, so the record with revision
  // 4 is a conflict.
  const auto again = failure<SubscriptionStoreConflict>(store->replaceRecordIf(active(5), {}));
  EXPECT_EQ(again.text(), "subscription store: record moved on (expected revision null, found 4)");
  const auto moved = failure<SubscriptionStoreConflict>(store->replaceRecordIf(active(5), 3));
  EXPECT_EQ(moved.expected(), 3);
  EXPECT_EQ(moved.found(), 4);
  // The refused writes must have left the stored record as it was.
  EXPECT_EQ(run(store->readRecord()), active(4));

  // Only the stored revision is compared, here 4. The new record keeps its 9, with no step to 5 as
  // replaceRecordNext would take from a lower number.
  run(store->replaceRecordIf(active(9), 4));
  EXPECT_EQ(run(store->readRecord()), active(9)) << "written with its own revision";
}

TEST_F(SecureSubscriptionStoreTest, AnUnreadableRecordIsReportedAndLeftAsStored) {
  const struct {
    const char* stored;
    const char* what;
  } cases[] = {
      {"[1]", "json"},
      {"not json", "json"},
      {R"({"schema":1,"revision":-1,"state":"empty"})", "revision"},
      {R"({"schema":1,"revision":1,"state":"gone"})", "state \"gone\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    file->write("qox.subscription", c.stored);
    EXPECT_EQ(failure<SubscriptionRecordCorrupt>(store->readRecord()).failedCheck(), c.what);
    // An unreadable record has no revision to report, so found is empty and the expected 0 does
    // not match it. Unlike replaceRecordNext, this call must not overwrite such content.
    const auto conflict = failure<SubscriptionStoreConflict>(store->replaceRecordIf(active(1), 0));
    EXPECT_EQ(conflict.found(), std::nullopt);
    EXPECT_EQ(conflict.expected(), 0);
    EXPECT_EQ(file->read("qox.subscription"), c.stored);
  }
}

TEST_F(SecureSubscriptionStoreTest, ReadsThePreviousLayoutUntilTheFirstRecordWrite) {
  // The previous layout kept the address and the body under two keys of their own. They are read
  // as one record with revision 0, and the body may be absent.
  file->write("qox.manifest_url", "https://cat.example/app/k3y");
  file->write("qox.cached_manifest", "old body");
  EXPECT_EQ(run(store->readRecord()),
            SubscriptionRecord(0, LegacySubscription{kManifestUrl, "old body"}));
  file->remove("qox.cached_manifest");
  EXPECT_EQ(run(store->readRecord()),
            SubscriptionRecord(0, LegacySubscription{kManifestUrl, std::nullopt}));

  // The expected 0 matches the revision given to the previous layout. The write also removes the
  // old address key, so the two layouts do not stay side by side.
  run(store->replaceRecordIf(active(1), 0));
  EXPECT_EQ(file->read("qox.manifest_url"), std::nullopt);
  EXPECT_EQ(run(store->readRecord()), active(1));

  // Within this run the old keys are no longer consulted, even if they came back.
  file->write("qox.manifest_url", "https://cat.example/app/k3y");
  // With the record gone as well, the old address is all that is left. An empty answer therefore
  // shows that this store remembers having moved on.
  file->remove("qox.subscription");
  EXPECT_EQ(run(store->readRecord()), std::nullopt);
  // A new run looks again.
  EXPECT_EQ(run(openStore()->readRecord()),
            SubscriptionRecord(0, LegacySubscription{kManifestUrl, std::nullopt}));
}

TEST_F(SecureSubscriptionStoreTest, APreviousLayoutUrlWithoutSchemeIsNoRecord) {
  // The first has no scheme, and the second has a space in its host, which makes the URL invalid.
  for (const char* url : {"cat.example/app/k3y", "https://a b/"}) {
    file->write("qox.manifest_url", url);
    EXPECT_EQ(run(store->readRecord()), std::nullopt) << url;
  }
  file->write("qox.manifest_url", "http://cat.example/x");
  EXPECT_EQ(run(readManifestUrl(*store)), QUrl("http://cat.example/x")) << "scheme not judged";
}

TEST_F(SecureSubscriptionStoreTest, ChainedOperationsRunOneAfterAnotherAcrossInstances) {
  auto other = openStore();
  std::vector<std::string> outcomes;
  // This lambda is a coroutine, and its captures live in the attempt object rather than in the
  // task, so attempt must outlive the three tasks. The store is passed by reference and must do so
  // too, while the record is copied into the coroutine.
  const auto attempt = [&](SecureSubscriptionStore& s, SubscriptionRecord r) -> QCoro::Task<> {
    try {
      co_await s.replaceRecordIf(r, std::nullopt);
      outcomes.push_back("wrote " + std::to_string(r.revision()));
    } catch (const SubscriptionStoreConflict& e) {
      outcomes.push_back(e.text());
    }
  };
  // Started together, both would read "nothing stored" if they interleaved.
  auto first = attempt(*store, active(1));
  auto second = attempt(*other, active(2));
  // The second store sits between two calls on the first, so the outcomes below show one common
  // order that follows the order of starting.
  auto third = attempt(*store, active(3));
  run(std::move(first));
  run(std::move(second));
  run(std::move(third));
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{
                "wrote 1", "subscription store: record moved on (expected revision null, found 1)",
                "subscription store: record moved on (expected revision null, found 1)"}));

  // A failing operation leaves the chain free for the next one.
  auto next = store->replaceRecordNext(active(1));
  // Revision 1 was stored by the first attempt, so the given 1 becomes 1 + 1 = 2.
  EXPECT_EQ(run(std::move(next)), active(2));
}

TEST_F(SecureSubscriptionStoreTest, StorageFailuresCarryTheOperationAndTheSystemCode) {
  // Paths inside the folder now lead through a plain file, so the system refuses them.
  temp.write("QOX", "a file where the folder should be");
#if defined(_WIN32)
  // Windows answers a path under a file as one that does not exist (ERROR_PATH_NOT_FOUND): the
  // store reads as empty, and only its changes fail.
  EXPECT_FALSE(run(store->readRecord()).has_value());
  const auto write = failure<SubscriptionStoreException>(store->replaceRecordNext(active(1)));
  EXPECT_EQ(write.text(), "subscription store: write refused (20)") << "ENOTDIR's number";
  EXPECT_EQ(failure<SubscriptionStoreException>(store->writeDeviceId("id")).operation(), "write");
#else
  const auto read = failure<SubscriptionStoreException>(store->readRecord());
  EXPECT_EQ(read.text(), "subscription store: read refused (ENOTDIR)");
  EXPECT_EQ(failure<SubscriptionStoreException>(store->readDeviceId()).operation(), "read");

  const auto write = failure<SubscriptionStoreException>(store->replaceRecordNext(active(1)));
  EXPECT_EQ(write.text(), "subscription store: write refused (ENOTDIR)");
  EXPECT_EQ(failure<SubscriptionStoreException>(store->writeDeviceId("id")).operation(), "write");
  // Clearing a value is reported as a delete, not as a write.
  EXPECT_EQ(failure<SubscriptionStoreException>(store->clearNativeReport()).operation(), "delete");
#endif
}

// Data protection that refuses with a chosen error.
class RefusingProtection : public DataProtection {
 public:
  // An exception_ptr keeps the exact type of the error, so one class can refuse with whatever a
  // test picks, again on each call.
  explicit RefusingProtection(std::exception_ptr error) : _error(std::move(error)) {}
  common::Bytes protect(common::ByteView) override { std::rethrow_exception(_error); }
  std::optional<common::Bytes> unprotect(common::ByteView) override {
    std::rethrow_exception(_error);
  }

 private:
  std::exception_ptr _error;
};

TEST_F(SecureSubscriptionStoreTest, TheDetailIsThePlatformCodeElseTheErrorType) {
  // A PlatformStorageError contributes its code, here 13. Any other exception contributes the name
  // of its type, so its message, such as "too long", does not get into the text.
  const struct {
    std::exception_ptr error;
    const char* detail;
  } cases[] = {
      {std::make_exception_ptr(PlatformStorageError("protect data", "13")), "13"},
      {std::make_exception_ptr(std::length_error("too long")), "std::length_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    SecureSubscriptionStore refusing(scheduler,
                                     std::make_shared<SecureKeyValueFile>(
                                         folder(), std::make_shared<RefusingProtection>(c.error)));
    EXPECT_EQ(failure<SubscriptionStoreException>(refusing.writeClashSecret("s")).text(),
              std::string("subscription store: write refused (") + c.detail + ")");
  }
}

TEST_F(SecureSubscriptionStoreTest, LegalReceiptsAreKeyedByTheNormalisedAddress) {
  // The address is trimmed and put in lower case before it becomes a key. The spaces and capitals
  // here vanish, and the removal below finds the entry although it is spelled differently.
  run(store->writeNativeLegalReceipt("  Mail@Example.COM ", "receipt-1"));
  run(store->writeNativeLegalReceipt("other@example.com", "receipt-2"));
  EXPECT_EQ(file->read("qox.native.legal.v18"),
            R"({"mail@example.com":"receipt-1","other@example.com":"receipt-2"})");
  run(store->removeNativeLegalReceipt("MAIL@example.com"));
  // Removing an address that has no receipt is not an error and leaves the others in place.
  run(store->removeNativeLegalReceipt("nobody@example.com"));
  EXPECT_EQ(file->read("qox.native.legal.v18"), R"({"other@example.com":"receipt-2"})");

  file->write("qox.native.legal.v18", "[not a map");
  // Even with nothing to remove, the call replaces the unreadable text with an empty map, and what
  // was there is gone.
  run(store->removeNativeLegalReceipt("x@example.com"));
  EXPECT_EQ(file->read("qox.native.legal.v18"), "{}") << "an unreadable map counts as empty";
}

// The reads of a start answer from the file's preloaded reading; a change ends it when it is
// handed to the worker, so a read asked for meanwhile waits for the change instead of
// answering the value it replaces.
TEST_F(SecureSubscriptionStoreTest, AChangeEndsThePreloadedReadingWhenItIsAskedFor) {
  // Written through another store and file object, so that the file opened next has made no change
  // of its own and its preload can answer.
  run(openStore()->writeDeviceId("id-1"));
  auto file = openFile();
  file->preload();
  ASSERT_EQ(file->preloaded("qox.device_id"),
            std::make_optional(std::optional<std::string>("id-1")));
  // This store is given the very file object that the test holds, so the test can watch its
  // preloaded reading. Both names hide the fixture's members.
  SecureSubscriptionStore store(scheduler, file);
  EXPECT_EQ(run(store.readDeviceId()), "id-1");

  // Not awaited yet, so the next check shows that the preloaded reading is dropped within the call
  // itself. If that waited until the write was carried out, a read asked for in between could
  // still answer id-1.
  auto writing = store.writeDeviceId("id-2");
  EXPECT_EQ(file->preloaded("qox.device_id"), std::nullopt);
  // The read is queued behind the write, so it gives id-2 although the test has not yet awaited
  // writing.
  EXPECT_EQ(run(store.readDeviceId()), "id-2");
  run(std::move(writing));
  EXPECT_EQ(run(openStore()->readDeviceId()), "id-2");
}

TEST_F(SecureSubscriptionStoreTest, BelongsToTheMainThread) {
  std::string refusal;
  // An exception leaving a thread's function would end the program, so the refusal is caught here
  // and its text kept. After join the main thread can read the string without a lock.
  std::thread worker([&] {
    try {
      SecureSubscriptionStore offMain(scheduler, file);
    } catch (const std::logic_error& e) {
      refusal = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(refusal, "SecureSubscriptionStore belongs to the root isolate");
}

}  // namespace
}  // namespace qox::core
