#pragma once

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::app {

// The saved account session. Failures surface as core::SubscriptionStoreException.
class IosSessionStore {
 public:
  virtual ~IosSessionStore() = default;
  // The saved text, or none.
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string text) = 0;
  virtual QCoro::Task<> clear() = 0;
};

}  // namespace qox::app
