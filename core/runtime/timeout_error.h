#pragma once

#include <string>

#include "core/runtime/domain_error.h"
#include "core/runtime/time.h"

namespace qox::core {

// A step or a budget ran out of time. Text form "TimeoutException: message".
class TimeoutError : public DomainError {
 public:
  TimeoutError(std::string message, Duration limit);

  Duration limit() const noexcept { return _limit; }

 private:
  Duration _limit;
};

}  // namespace qox::core
