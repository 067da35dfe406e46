/*
 * Builds the timeout exception and keeps the limit for its catcher.
 */
#include "core/runtime/timeout_error.h"

#include <utility>

namespace qox::core {

TimeoutError::TimeoutError(std::string message, Duration limit)
    : DomainError("TimeoutException", std::move(message)), _limit(limit) {}

}  // namespace qox::core
