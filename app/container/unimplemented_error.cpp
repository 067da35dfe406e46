/*
 * Passes the fixed type name and the entry's name to DomainError.
 */
#include "app/container/unimplemented_error.h"

#include <utility>

namespace qox::app {

UnimplementedError::UnimplementedError(std::string providerName)
    : DomainError("UnimplementedError", std::move(providerName)) {}

}  // namespace qox::app
