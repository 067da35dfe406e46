/*
 * Parses IP address text into 16 bytes without allocating or consulting a resolver. The first '.',
 * ':' or '%' in the text chooses the IPv4 parser, the IPv6 parser or refusal. The IPv6 parser
 * calls the IPv4 one for a dotted tail, so both apply the same rules to decimal fields.
 */
#include "common/ip_literal.h"

namespace qox::common {

namespace {

using Address = std::array<std::uint8_t, 16>;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes four bytes to out. On failure some of them may already be written, so callers discard the
// buffer.
bool parseIpv4(std::string_view s, std::uint8_t* out) {
  int value = 0;
  int digits = 0;
  int field = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // "0" passes, but in "01" the second digit arrives with one digit read and value 0, and is
      // refused.
      if (digits == 1 && value == 0) return false;  // a leading zero
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255) return false;
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.' || field == 3) return false;
      out[field++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (field < 3 || digits == 0) return false;
  out[3] = static_cast<std::uint8_t>(value);
  return true;
}

bool parseIpv6(std::string_view s, Address& ip) {
  ip.fill(0);
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  int i = 0;
  // i counts the bytes written so far; each pass reads one group of hex digits into two bytes.
  while (i < 16) {
    std::size_t off = 0;
    unsigned acc = 0;
    for (; off < s.size(); ++off) {
      const int digit = hexDigit(s[off]);
      if (digit < 0) break;
      if (off > 3) return false;  // more than four hex digits
      acc = (acc << 4) | static_cast<unsigned>(digit);
    }
    if (off == 0) return false;
    // s has not been advanced past the digits just scanned, so the IPv4 parser sees the whole
    // tail, first field included.
    if (off < s.size() && s[off] == '.') {
      // An IPv4 tail takes the last two fields.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return false;
      if (!parseIpv4(s, ip.data() + i)) return false;
      i += 4;
      s = {};
      break;
    }
    ip[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(acc >> 8);
    ip[static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;  // a second "::"
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const int gap = 16 - i;
    // For "1::2" ellipsis is 2 and i is 4, so gap is 12: bytes 2 and 3 move to 14 and 15, and 2 to
    // 13 become zero. Going from the end keeps overlapping bytes from being overwritten before
    // they move.
    for (int j = i - 1; j >= ellipsis; --j) {
      ip[static_cast<std::size_t>(j + gap)] = ip[static_cast<std::size_t>(j)];
    }
    for (int j = ellipsis; j < ellipsis + gap; ++j) ip[static_cast<std::size_t>(j)] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one field
  }
  return true;
}

}  // namespace

std::optional<Address> parseIpLiteral(std::string_view text) {
  for (const char c : text) {
    if (c == '.') {
      Address ip{};
      ip[10] = 0xFF;
      ip[11] = 0xFF;
      if (!parseIpv4(text, ip.data() + 12)) return std::nullopt;
      return ip;
    }
    if (c == ':') {
      Address ip{};
      if (!parseIpv6(text, ip)) return std::nullopt;
      return ip;
    }
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qox::common
