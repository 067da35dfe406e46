/*
 * Builds the text form of typed errors once, at construction, and turns a caught exception into
 * readable text.
 */
#include "core/runtime/domain_error.h"

#include <utility>

namespace qox::core {

// The text is composed from the members because the parameters have already been moved from.
DomainError::DomainError(std::string kind, std::string message)
    : _kind(std::move(kind)), _message(std::move(message)), _text(_kind + ": " + _message) {}

DomainError::DomainError(std::string kind, std::string message, std::string text)
    : _kind(std::move(kind)), _message(std::move(message)), _text(std::move(text)) {}

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qox::core
