#pragma once

#include <string>

#include <qcoro/qcorotask.h>

namespace qox::app {

// The service's receipts of legal acceptances, one per e-mail (trimmed, lower-cased). Nothing in
// the app reads them back. Failures surface as core::SubscriptionStoreException.
class NativeLegalStore {
 public:
  virtual ~NativeLegalStore() = default;
  virtual QCoro::Task<> write(std::string email, std::string receipt) = 0;
  virtual QCoro::Task<> remove(std::string email) = 0;
};

}  // namespace qox::app
