#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// The storage under the subscription store failed. Text
// "subscription store: <operation> refused (<detail>)".
class SubscriptionStoreException : public DomainError {
 public:
  // operation: "read", "write" or "delete"; detail: the storage's error code, or the name of
  // the error's type. Never a stored value.
  SubscriptionStoreException(std::string operation, std::string detail);

  const std::string& operation() const noexcept { return _operation; }
  const std::string& detail() const noexcept { return _detail; }

 private:
  std::string _operation;
  std::string _detail;
};

}  // namespace qox::core
