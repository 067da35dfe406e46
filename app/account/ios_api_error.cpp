/*
 * Passes the code on as the message, which error() returns, and builds the text form around it.
 */
#include "app/account/ios_api_error.h"

#include <utility>

namespace qox::app {

IosApiError::IosApiError(std::string error, std::int64_t retryAfter)
    : DomainError("IosApiError", error, "IosApiError(" + error + ")"), _retryAfter(retryAfter) {}

}  // namespace qox::app
