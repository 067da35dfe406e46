/*
 * Splits the text at its last colon, then tests the bytes of the parsed host address.
 */
#include "helper/loopback_address.h"

#include "common/ip_literal.h"

namespace qox::helper {

bool isLoopbackHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host;
  std::size_t hostStart = 0;
  std::size_t hostEnd = 0;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    // The bracket must end right before the port's colon: in [::1]:80 close is 4 and colon 5,
    // which leaves ::1 as host.
    if (close == std::string_view::npos || close + 1 != colon) return false;
    host = text.substr(1, close - 1);
    hostStart = 1;
    hostEnd = close + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;  // a bare IPv6 address
  }
  // Both searches start past a bracket pair already taken, so they find only stray brackets.
  if (text.find('[', hostStart) != std::string_view::npos) return false;
  if (text.find(']', hostEnd) != std::string_view::npos) return false;
  if (colon + 1 == text.size()) return false;  // no port

  const auto ip = common::parseIpLiteral(host);
  if (!ip) return false;
  // Ten zero bytes and then two of FF mark an IPv4-mapped address, whose first octet is byte 12.
  bool mapped = (*ip)[10] == 0xFF && (*ip)[11] == 0xFF;
  bool loopbackV6 = (*ip)[15] == 1;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && (*ip)[i] == 0;
  for (std::size_t i = 0; i < 15; ++i) loopbackV6 = loopbackV6 && (*ip)[i] == 0;
  return (mapped && (*ip)[12] == 127) || loopbackV6;
}

}  // namespace qox::helper
