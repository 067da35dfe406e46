#pragma once

#include <string_view>

namespace qox::helper {

// Whether the text is host:port (an IPv6 host in brackets) with a non-empty port and a host
// that is a loopback address literal: 127.0.0.0/8, also IPv4-mapped, or ::1.
bool isLoopbackHostPort(std::string_view text);

}  // namespace qox::helper
