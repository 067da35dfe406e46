#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::app {

// A container entry that the program entry must supply was used without it. The message is the
// entry's name ("networkMonitorProvider"); text form "UnimplementedError: name".
class UnimplementedError : public core::DomainError {
 public:
  explicit UnimplementedError(std::string providerName);
};

}  // namespace qox::app
