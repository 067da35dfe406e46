/*
 * Hands the base class the message, or the code without one, before both move into members.
 */
#include "core/engine/engine_error.h"

#include <utility>

namespace qox::core {

EngineError::EngineError(std::string code, std::optional<std::string> message)
    : DomainError("EngineError", message ? *message : code),
      _code(std::move(code)),
      _engineMessage(std::move(message)) {}

}  // namespace qox::core
