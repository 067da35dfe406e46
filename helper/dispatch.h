#pragma once

#include <string_view>

#include "helper/caller_identity.h"
#include "helper/response.h"
#include "helper/runner.h"

namespace qox::helper {

// The one reply a refused caller gets; the reason reaches only the log.
inline constexpr std::string_view notTheApp = "client is not the QOX app";

// Executes one request line for the caller and gives its reply. Start, stop, forget and update
// are served only to a caller that verifyClient admits; status is open to everyone.
response dispatch(std::string_view line, runner& engine, const peer& caller);

}  // namespace qox::helper
