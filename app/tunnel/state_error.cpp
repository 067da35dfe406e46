/*
 * Builds the refused-operation error on DomainError with its fixed prefix.
 */
#include "app/tunnel/state_error.h"

#include <utility>

namespace qox::app {

StateError::StateError(std::string message) : DomainError("Bad state", std::move(message)) {}

}  // namespace qox::app
