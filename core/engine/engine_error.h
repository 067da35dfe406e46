#pragma once

#include <optional>
#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// The error of every engine operation: a code and, usually, the same message the engine
// publishes as its status error.
class EngineError : public DomainError {
 public:
  static constexpr const char* kHelperMissing = "helper_missing";
  static constexpr const char* kStartFailed = "start_failed";
  static constexpr const char* kStopFailed = "stop_failed";
  static constexpr const char* kForgetFailed = "forget_failed";
  static constexpr const char* kSelectFailed = "select_failed";

  explicit EngineError(std::string code, std::optional<std::string> message = std::nullopt);

  const std::string& code() const noexcept { return _code; }
  const std::optional<std::string>& engineMessage() const noexcept { return _engineMessage; }
  // The message, or the code when there is none.
  const std::string& describe() const noexcept { return _engineMessage ? *_engineMessage : _code; }

 private:
  std::string _code;
  std::optional<std::string> _engineMessage;
};

}  // namespace qox::core
