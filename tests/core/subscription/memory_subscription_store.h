#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/subscription/subscription_store.h"

namespace qox::core::testing {

// A subscription store in memory that keeps the store's contract (revision rules, conflicts)
// and lets a test make reads and writes fail or another writer step in. Operations complete
// at once.
class MemorySubscriptionStore final : public SubscriptionStore {
 public:
  // One coming write that fails: with `landed` the record is written all the same; with
  // `instead`, that record is stored in its place (another writer won).
  struct WriteFailure {
    std::exception_ptr error;
    bool landed = false;
    std::optional<SubscriptionRecord> instead;
  };

  QCoro::Task<std::optional<SubscriptionRecord>> readRecord() override;
  QCoro::Task<SubscriptionRecord> replaceRecordNext(SubscriptionRecord record) override;
  QCoro::Task<> replaceRecordIf(SubscriptionRecord record,
                                std::optional<std::int64_t> expectedRevision) override;
  QCoro::Task<std::optional<std::string>> readDeviceId() override;
  QCoro::Task<> writeDeviceId(std::string id) override;

  // The stored record; an unreadable one reads as SubscriptionRecordCorrupt("json").
  std::optional<SubscriptionRecord> record;
  bool unreadable = false;
  std::optional<std::string> deviceId;
  // Reads of the device id fail with a SubscriptionStoreException.
  bool deviceIdUnreadable = false;

  // The next reads fail with these errors, in order.
  std::deque<std::exception_ptr> readFailures;
  std::deque<WriteFailure> writeFailures;
  // Runs once, just before the next write looks at the stored revision.
  std::function<void()> beforeWrite;

  int reads = 0;
  int writes = 0;  // records written (a landed failure counts)

 private:
  void enterWrite();
  // Throws the next pending write failure, if any, after applying what it says.
  void failWrite(const SubscriptionRecord& record);
};

}  // namespace qox::core::testing
