#pragma once

#include <string>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A control-API answer the engine cannot use: an unexpected status. Text form
// "Exception: message".
class ClashApiError : public DomainError {
 public:
  explicit ClashApiError(std::string message) : DomainError("Exception", std::move(message)) {}
};

}  // namespace qox::core
