#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/domain_error.h"

namespace qox::app {

// A failure of an account-service call: the service's code ("rate_limited", "unauthorized"...)
// or one of the client's own ("server_error", and the controller's "access", "vpn_stop"), and
// the reply's Retry-After in seconds (0 when absent). Text form "IosApiError(code)".
class IosApiError : public core::DomainError {
 public:
  explicit IosApiError(std::string error, std::int64_t retryAfter = 0);

  const std::string& error() const noexcept { return message(); }
  std::int64_t retryAfter() const noexcept { return _retryAfter; }

 private:
  std::int64_t _retryAfter;
};

}  // namespace qox::app
