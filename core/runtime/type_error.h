#pragma once

#include <string>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A value of a reply or a stored record is missing or of another type than the one it must
// have. The message names the member, never its value. Text form "TypeError: message".
class TypeError : public DomainError {
 public:
  explicit TypeError(std::string message) : DomainError("TypeError", std::move(message)) {}
};

}  // namespace qox::core
