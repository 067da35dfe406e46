#include "core/runtime/domain_error.h"

#include <utility>

namespace qox::core {

DomainError::DomainError(std::string kind, std::string message)
    : _kind(std::move(kind)), _message(std::move(message)), _text(_kind + ": " + _message) {}

DomainError::DomainError(std::string kind, std::string message, std::string text)
    : _kind(std::move(kind)), _message(std::move(message)), _text(std::move(text)) {}

}  // namespace qox::core
