#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qox::common {

// An IP address literal: dotted IPv4 (four decimal fields without leading zeros) or IPv6 in
// the RFC 4291 text forms, with an IPv4 tail allowed; no zone, no host name. IPv4 addresses
// are given in their IPv4-mapped IPv6 form.
std::optional<std::array<std::uint8_t, 16>> parseIpLiteral(std::string_view text);

}  // namespace qox::common
