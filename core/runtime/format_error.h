#pragma once

#include <string>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::core {

// Input of the wrong form (a URL, a redirect). Text form "FormatException: message".
class FormatError : public DomainError {
 public:
  explicit FormatError(std::string message) : DomainError("FormatException", std::move(message)) {}
};

}  // namespace qox::core
