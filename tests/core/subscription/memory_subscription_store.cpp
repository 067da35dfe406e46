/*
 * Reads and writes work on the public fields, which a test may also set directly. Both replace
 * methods run the one-time hook, settle the revision, let a queued failure act and then store the
 * record. A successful write also makes an unreadable record readable again.
 */
#include "tests/core/subscription/memory_subscription_store.h"

#include "core/subscription/subscription_record_corrupt.h"
#include "core/subscription/subscription_store_conflict.h"
#include "core/subscription/subscription_store_exception.h"

namespace qox::core::testing {

QCoro::Task<std::optional<SubscriptionRecord>> MemorySubscriptionStore::readRecord() {
  // Failed reads count too.
  ++reads;
  if (!readFailures.empty()) {
    auto error = readFailures.front();
    readFailures.pop_front();
    std::rethrow_exception(error);
  }
  if (unreadable) throw SubscriptionRecordCorrupt("json");
  // A copy: QCoro moves from an lvalue handed to co_return.
  co_return std::optional<SubscriptionRecord>(record);
}

void MemorySubscriptionStore::enterWrite() {
  // The hook is cleared before it runs, so a hook that itself writes to this store does not start
  // itself again.
  if (auto step = std::exchange(beforeWrite, nullptr)) step();
}

void MemorySubscriptionStore::failWrite(const SubscriptionRecord& written) {
  if (writeFailures.empty()) return;
  WriteFailure failure = writeFailures.front();
  writeFailures.pop_front();
  // If both are set, landed wins over instead. With neither, the stored record stays as it was and
  // the error is still thrown.
  if (failure.landed) {
    record = written;
    unreadable = false;
    ++writes;
  } else if (failure.instead) {
    record = failure.instead;
    unreadable = false;
  }
  std::rethrow_exception(failure.error);
}

QCoro::Task<SubscriptionRecord> MemorySubscriptionStore::replaceRecordNext(
    SubscriptionRecord given) {
  enterWrite();
  std::int64_t revision = given.revision();
  if (!unreadable) {
    const std::int64_t stored = record ? record->revision() : 0;
    // The result must lie above the stored revision: stored 4 and given 2 makes 5, while given 7
    // stays 7. An empty store counts as 0. An unreadable record gives nothing to compare, so the
    // given revision is kept.
    if (revision <= stored) revision = stored + 1;
  }
  SubscriptionRecord written = given.withRevision(revision);
  failWrite(written);
  record = written;
  unreadable = false;
  ++writes;
  co_return written;
}

QCoro::Task<> MemorySubscriptionStore::replaceRecordIf(
    SubscriptionRecord given, std::optional<std::int64_t> expectedRevision) {
  enterWrite();
  const std::optional<std::int64_t> found =
      record && !unreadable ? std::optional<std::int64_t>(record->revision()) : std::nullopt;
  // An unreadable record needs its own test: found is empty for it, which would otherwise match a
  // caller that expects no record.
  if (unreadable || found != expectedRevision) {
    throw SubscriptionStoreConflict(expectedRevision, found);
  }
  // Comes after the conflict check, so a conflict leaves the queued failure for a later write.
  failWrite(given);
  record = given;
  unreadable = false;
  ++writes;
  co_return;
}

QCoro::Task<std::optional<std::string>> MemorySubscriptionStore::readDeviceId() {
  if (deviceIdUnreadable) throw SubscriptionStoreException("read", "locked");
  co_return std::optional<std::string>(deviceId);
}

QCoro::Task<> MemorySubscriptionStore::writeDeviceId(std::string id) {
  deviceId = std::move(id);
  co_return;
}

}  // namespace qox::core::testing
