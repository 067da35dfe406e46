/*
 * Checks how a device id is made, sent and kept. The first tests look at the form of generated ids
 * and at the two headers built from an identity. The others run the ensureDeviceId coroutine to
 * its end with runTask against DeviceIdStore, an in-memory store whose reads and writes can be
 * told to throw, and then look at the id it holds and at its write count.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/device/device_identity.h"
#include "core/subscription/subscription_store.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/support/event_loop.h"

namespace qox::core {
namespace {

TEST(DeviceIdentityTest, GeneratesDistinctVersionFourIds) {
  // The fixed 4 is the UUID version, and the [89ab] digit carries the variant bits.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = generateDeviceId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a size of 64 means that no id came up twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DeviceIdentityTest, SendsTheIdAndTheSystemAsTwoHeadersInOrder) {
  const DeviceIdentity identity("0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b", "windows");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(identity.headers(), (Headers{{"X-HWID", "0f8e4a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                                         {"X-Device-OS", "windows"}}));
}

// Keeps only a device id; reads and writes can be made to fail.
class DeviceIdStore : public SubscriptionStore {
 public:
  std::optional<std::string> id;
  bool failRead = false;
  bool failWrite = false;
  int writes = 0;

  QCoro::Task<std::optional<SubscriptionRecord>> readRecord() override { co_return std::nullopt; }
  QCoro::Task<SubscriptionRecord> replaceRecordNext(SubscriptionRecord record) override {
    co_return record;
  }
  QCoro::Task<> replaceRecordIf(SubscriptionRecord, std::optional<std::int64_t>) override {
    co_return;
  }
  QCoro::Task<std::optional<std::string>> readDeviceId() override {
    if (failRead) throw SubscriptionStoreException("read", "EIO");
    // A copy: the task moves from a non-const lvalue it is given, and the stored id must stay.
    std::optional<std::string> stored = id;
    co_return stored;
  }
  QCoro::Task<> writeDeviceId(std::string value) override {
    // Counted before the failure check, so a failed attempt counts as a write too.
    ++writes;
    if (failWrite) throw SubscriptionStoreException("write", "EIO");
    id = std::move(value);
    co_return;
  }
};

// A stored id is not checked for UUID form; replacing it would make the device look like a new
// one.
TEST(EnsureDeviceIdTest, GivesAStoredIdUnchangedWhateverItsForm) {
  DeviceIdStore store;
  store.id = "not-a-uuid";
  EXPECT_EQ(qox::testing::runTask(ensureDeviceId(store)), "not-a-uuid");
  EXPECT_EQ(store.writes, 0);
}

TEST(EnsureDeviceIdTest, StoresANewIdOnceAndKeepsGivingIt) {
  DeviceIdStore store;
  const auto first = qox::testing::runTask(ensureDeviceId(store));
  EXPECT_EQ(store.id, first);
  EXPECT_EQ(qox::testing::runTask(ensureDeviceId(store)), first);
  // The second call found the id by reading, so the count stays at one.
  EXPECT_EQ(store.writes, 1);
}

TEST(EnsureDeviceIdTest, StoreFailuresGiveAFreshUnstoredIdEachTime) {
  DeviceIdStore unreadable;
  unreadable.failRead = true;
  const auto a = qox::testing::runTask(ensureDeviceId(unreadable));
  const auto b = qox::testing::runTask(ensureDeviceId(unreadable));
  EXPECT_NE(a, b);
  // After a failed read nothing may be written, since the store could hold an id that would then
  // be overwritten.
  EXPECT_EQ(unreadable.writes, 0);

  DeviceIdStore unwritable;
  unwritable.failWrite = true;
  const auto c = qox::testing::runTask(ensureDeviceId(unwritable));
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(c.size(), 36u);
  EXPECT_NE(qox::testing::runTask(ensureDeviceId(unwritable)), c);
  // The store throws before it assigns the value, so the id given to the caller was not kept.
  EXPECT_EQ(unwritable.id, std::nullopt);
}

}  // namespace
}  // namespace qox::core
