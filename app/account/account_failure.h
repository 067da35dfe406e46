#pragma once

#include <exception>
#include <optional>
#include <string>

namespace qox::app {

// How the account operations tell failures apart.

// The code of an IosApiError (a service code, or the controller's own "access", "vpn_stop"...);
// none for any other failure.
std::optional<std::string> serviceCode(const std::exception_ptr& failure);

// A failure of the connection itself: socket, TLS, a closed or aborted request.
bool isConnectionFailure(const std::exception_ptr& failure);

// The 20-second limit of a call ran out.
bool isTimeout(const std::exception_ptr& failure);

// The error code of a failed key-change step: "offline" for a connection failure or a time-out,
// the code of an IosApiError, else `otherwise`.
std::string codeOf(const std::exception_ptr& failure, const char* otherwise);

}  // namespace qox::app
