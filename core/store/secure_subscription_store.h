#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include "core/runtime/scheduler.h"
#include "core/store/account_data_store.h"
#include "core/store/secure_key_value_file.h"
#include "core/subscription/subscription_store.h"

namespace qox::core {

// The app's encrypted per-user values: the subscription record, the device id, the local
// control-API secret, the pending report attempt, the saved account session and the legal
// receipts. Every value is read from the file afresh; file work runs on the store's own worker
// thread and resumes on the UI thread. The store must outlive the operations it started.
// State-changing operations marked "chained" run one at a time across the whole process, whichever
// instance starts them; a chained operation must not start another. Storage failures surface as
// SubscriptionStoreException.
class SecureSubscriptionStore final : public SubscriptionStore, public AccountDataStore {
 public:
  // Throws std::logic_error "SecureSubscriptionStore belongs to the root isolate" unless made
  // on the application's main thread.
  SecureSubscriptionStore(Scheduler& scheduler, std::shared_ptr<SecureKeyValueFile> storage);
  // Waits for the file work still running, then releases the crypto library's state of the
  // worker thread (its random generator) on that thread before the thread ends.
  ~SecureSubscriptionStore();

  // The stored record; with nothing stored and before this instance wrote a record, a record
  // of the previous layout ("qox.manifest_url", "qox.cached_manifest") as a LegacySubscription
  // of revision 0.
  QCoro::Task<std::optional<SubscriptionRecord>> readRecord() override;
  // Chained.
  QCoro::Task<SubscriptionRecord> replaceRecordNext(SubscriptionRecord record) override;
  // Chained. A legacy record counts as revision 0.
  QCoro::Task<> replaceRecordIf(SubscriptionRecord record,
                                std::optional<std::int64_t> expectedRevision) override;
  QCoro::Task<std::optional<std::string>> readDeviceId() override;
  QCoro::Task<> writeDeviceId(std::string id) override;

  QCoro::Task<std::optional<std::string>> readClashSecret();
  QCoro::Task<> writeClashSecret(std::string secret);
  QCoro::Task<std::optional<std::string>> readNativeReport() override;
  QCoro::Task<> writeNativeReport(std::string text) override;  // chained
  QCoro::Task<> clearNativeReport() override;                  // chained
  QCoro::Task<std::optional<std::string>> readIosAccountSession() override;
  QCoro::Task<> writeIosAccountSession(std::string text) override;  // chained
  QCoro::Task<> clearIosAccountSession() override;                  // chained
  // Chained; both key the receipt by the e-mail address trimmed and lower-cased.
  QCoro::Task<> writeNativeLegalReceipt(std::string email, std::string receipt) override;
  QCoro::Task<> removeNativeLegalReceipt(std::string email) override;

 private:
  QCoro::Task<std::optional<std::string>> _read(std::string key);
  QCoro::Task<> _write(std::string key, std::string value);
  QCoro::Task<> _delete(std::string key);
  QCoro::Task<std::optional<std::string>> _firstOf(std::vector<std::string> keys);
  static SubscriptionRecord _decode(const std::string& text);
  QCoro::Task<> _writeRecord(SubscriptionRecord record);
  QCoro::Task<std::string> _nativeLegalReceipts();
  template <typename T>
  QCoro::Task<T> _processWide(std::function<QCoro::Task<T>()> operation);

  QCoro::Task<SubscriptionRecord> replaceNextBody(SubscriptionRecord record);
  QCoro::Task<> replaceIfBody(SubscriptionRecord record, std::optional<std::int64_t> expected);
  QCoro::Task<> changeReceipt(std::string email, std::optional<std::string> receipt);

  Scheduler& _scheduler;
  std::shared_ptr<SecureKeyValueFile> _storage;
  bool _legacyArmed = true;
  // Declared last: destroyed first, waiting for the file work still running.
  std::unique_ptr<QThreadPool> _pool;
};

}  // namespace qox::core
