#pragma once

#include <functional>
#include <string_view>

#include "helper/caller_identity.h"
#include "helper/refusal_log.h"
#include "helper/response.h"
#include "helper/runner.h"

namespace qox::helper {

// The one reply a refused caller gets; the reason reaches only the log.
inline constexpr std::string_view notTheApp = "client is not the QOX app";

// Executes one request line for the caller and gives its reply. Start, stop, forget and update
// are served only to a caller that verifyClient admits; status is open to everyone. Start and
// update read the caller's profile folder (peerProfile) when the caller comes without one; a
// caller whose profile cannot be read is refused them. A refusal goes to refusals (the
// connection's).
response dispatch(std::string_view line, runner& engine, const peer& caller, RefusalLog& refusals);

// Gives the caller of a request; asked only by the requests that check who is calling.
using CallerLookup = std::function<const peer&()>;
// The same with the caller looked up only when the request needs it, so that a request that
// checks nobody (status) takes nothing of the system to learn who sent it.
response dispatch(std::string_view line, runner& engine, const CallerLookup& caller,
                  RefusalLog& refusals);
// The same for a line on its own: a refusal is always logged.
response dispatch(std::string_view line, runner& engine, const peer& caller);

}  // namespace qox::helper
