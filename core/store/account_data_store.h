#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace qox::core {

// The account's values kept beside the subscription record in the secure store: the saved
// account session, the legal receipts per e-mail and the pending report attempt. State-changing
// operations run one at a time across the whole process; reads do not wait for them. Storage
// failures surface as SubscriptionStoreException.
class AccountDataStore {
 public:
  virtual ~AccountDataStore() = default;

  virtual QCoro::Task<std::optional<std::string>> readIosAccountSession() = 0;
  virtual QCoro::Task<> writeIosAccountSession(std::string text) = 0;
  virtual QCoro::Task<> clearIosAccountSession() = 0;
  // Both key the receipt by normalisedEmail(email).
  virtual QCoro::Task<> writeNativeLegalReceipt(std::string email, std::string receipt) = 0;
  virtual QCoro::Task<> removeNativeLegalReceipt(std::string email) = 0;
  virtual QCoro::Task<std::optional<std::string>> readNativeReport() = 0;
  virtual QCoro::Task<> writeNativeReport(std::string text) = 0;
  virtual QCoro::Task<> clearNativeReport() = 0;
};

// The form by which two e-mail addresses are the same account: trimmed and lower-cased.
std::string normalisedEmail(std::string_view email);

}  // namespace qox::core
