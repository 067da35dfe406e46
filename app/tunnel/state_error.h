#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::app {

// An operation was refused in the state it found, apart from the engine's own EngineError. An
// engine that must ask the user for a VPN permission fails its start with the message
// "vpn permission denied" when the user refuses. Text form "Bad state: message".
class StateError : public core::DomainError {
 public:
  static constexpr const char* kVpnPermissionDenied = "vpn permission denied";

  explicit StateError(std::string message);
};

}  // namespace qox::app
