#pragma once

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/subscription/subscription_record.h"

namespace qox::core {

// Where the subscription record and the device id are kept. Every operation is asynchronous.
class SubscriptionStore {
 public:
  virtual ~SubscriptionStore() = default;

  // The stored record, or none. Throws SubscriptionRecordCorrupt for stored text that is not a
  // record and SubscriptionStoreException when the storage fails.
  virtual QCoro::Task<std::optional<SubscriptionRecord>> readRecord() = 0;
  // Writes the record under a revision past the stored one: its own revision when that is
  // greater than the stored one, else the stored one + 1 (0 when nothing is stored; when the
  // stored record cannot be read, its own revision). Gives what was written. Never a conflict.
  virtual QCoro::Task<SubscriptionRecord> replaceRecordNext(SubscriptionRecord record) = 0;
  // Writes the record exactly as given only when the stored revision equals expectedRevision
  // (none: nothing stored); else throws SubscriptionStoreConflict (an unreadable record is found
  // as none).
  virtual QCoro::Task<> replaceRecordIf(SubscriptionRecord record,
                                        std::optional<std::int64_t> expectedRevision) = 0;
  virtual QCoro::Task<std::optional<std::string>> readDeviceId() = 0;
  virtual QCoro::Task<> writeDeviceId(std::string id) = 0;
};

// The URL of the stored record; none when nothing is stored or the record is a
// NoSubscription. The read's errors propagate.
QCoro::Task<std::optional<QUrl>> readManifestUrl(SubscriptionStore& store);

}  // namespace qox::core
