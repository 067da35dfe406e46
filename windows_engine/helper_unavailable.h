#pragma once

#include <string>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A helper request that got no usable reply. Text form "HelperUnavailable: message".
class HelperUnavailable : public DomainError {
 public:
  static constexpr const char* kNotRunning = "the QOX helper is not running";
  static constexpr const char* kWriteFailed = "could not write to the QOX helper";
  static constexpr const char* kNoReply = "the QOX helper closed without a reply";
  static constexpr const char* kMalformed = "the QOX helper sent a malformed reply";
  // The request was sent, but no reply came within the transport's reply limit.
  static constexpr const char* kNoAnswer = "the QOX helper did not answer";
  // The pipe is there, but its server does not run as the helper's account.
  static constexpr const char* kUntrusted =
      "the QOX helper's pipe is served by an untrusted process";
  // The pipe is there but could not be opened; the system's reason follows.
  static constexpr const char* kConnectFailed = "could not connect to the QOX helper: ";

  explicit HelperUnavailable(std::string message)
      : DomainError("HelperUnavailable", std::move(message)) {}
};

}  // namespace qox::core
