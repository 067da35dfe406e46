/*
 * Judges one JSON value against a scalar kind and returns nothing or an error text. scalarProblem
 * picks the check by kind: it tests the JSON type first, then passes texts to the duration,
 * address, prefix and port checkers, which can also be called alone. The checks keep no state
 * between calls; string enums alone consult the option tables.
 */
#include "common/singbox/singbox_values.h"

#include <cstdlib>
#include <span>

#include "common/ip_literal.h"

namespace qox::common::singbox {

namespace {

using Json = nlohmann::ordered_json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the duration unit at the start of the text, and its size in nanoseconds.
std::size_t unitAt(std::string_view text, long double& nanoseconds) {
  struct Unit {
    std::string_view name;
    long double size;
  };
  // Longer names first, so that "ms" is not read as "m".
  static constexpr Unit units[] = {{"ns", 1.0L},        {"us", 1e3L},  {"\xC2\xB5s", 1e3L},
                                   {"\xCE\xBCs", 1e3L}, {"ms", 1e6L},  {"s", 1e9L},
                                   {"m", 60e9L},        {"h", 3600e9L}};
  // The unit runs up to the next digit or dot and is compared whole: "1h30m" yields "h" first,
  // while "1hm" yields "hm" and is refused.
  std::size_t end = 0;
  while (end < text.size() && !isDigit(text[end]) && text[end] != '.') ++end;
  for (const Unit& unit : units) {
    if (text.substr(0, end) == unit.name) {
      nanoseconds = unit.size;
      return end;
    }
  }
  // Zero means no known unit, which also covers a number with nothing after it, such as "30".
  return 0;
}

// A whole number from zero up, as the decoder reads an unsigned field (a value built in code
// holds it as a signed integer, one parsed from text as an unsigned one).
bool isUnsigned(const Json& value, std::uint64_t most = UINT64_MAX) {
  // Unsigned values come first because is_number_integer is true for them too, and reading one
  // above the signed maximum as int64_t would give a wrong number.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= most;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(value.get<std::int64_t>()) <= most;
}

bool isPort(const Json& value) { return isUnsigned(value, 65535); }

bool isIntegerText(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x2023" is read as 8227 and "010" as 8.
  std::strtoull(text.c_str(), &end, 0);
  // strtoull would accept a sign and wrap a negative number around, so a leading sign is refused
  // here. Comparing the end pointer refuses trailing characters.
  return end == text.c_str() + text.size() && text.front() != '-' && text.front() != '+';
}

// dump adds the quotes and escapes what is inside them; it throws on text that is not valid UTF-8.
std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace

bool isDurationText(std::string_view text) {
  if (text == "0") return true;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Asked again after the sign so that "-0" and "+0" pass; any other number without a unit, even
  // "00", fails in the loop.
  if (text == "0") return true;
  if (text.empty()) return false;
  long double total = 0;
  while (!text.empty()) {
    std::size_t at = 0;
    // Floating point lets a long run of digits grow large and fail the final limit, where an
    // integer would wrap around.
    long double number = 0;
    bool digits = false;
    while (at < text.size() && isDigit(text[at])) {
      number = number * 10 + (text[at++] - '0');
      digits = true;
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      long double scale = 0.1L;
      while (at < text.size() && isDigit(text[at])) {
        number += (text[at++] - '0') * scale;
        scale /= 10;
        digits = true;
      }
    }
    // Digits on one side of the dot are enough: ".5s" and "1.s" pass, ".s" does not.
    if (!digits) return false;
    long double size = 0;
    const std::size_t unit = unitAt(text.substr(at), size);
    if (unit == 0) return false;
    // For "1h30m" the first pass adds 1 * 3600e9 and the second 30 * 60e9, 5400e9 nanoseconds in
    // all.
    total += number * size;
    text.remove_prefix(at + unit);
  }
  // The limit is the largest signed 64-bit count of nanoseconds. The sign was dropped above, so
  // negative durations are held to the same magnitude.
  return total <= 9223372036854775807.0L;
}

bool isIpAddressText(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t zone = text.find('%');
  if (zone != std::string_view::npos) {
    const std::string_view address = text.substr(0, zone);
    return zone + 1 < text.size() && address.find(':') != std::string_view::npos &&
           parseIpLiteral(address).has_value();
  }
  return parseIpLiteral(text).has_value();
}

bool isCidrPrefixText(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t slash = text.find('/');
  // Refusing an empty length here matters: the digit loop below would otherwise read it as 0.
  if (slash == std::string_view::npos || slash + 1 == text.size()) return false;
  const std::string_view address = text.substr(0, slash);
  const std::string_view bits = text.substr(slash + 1);
  if (!parseIpLiteral(address)) return false;
  // "/0" passes but "/08" does not. Three digits at most also keep the sum below 1000, so it
  // cannot overflow.
  if (bits.size() > 3 || (bits.size() > 1 && bits.front() == '0')) return false;
  int length = 0;
  for (const char c : bits) {
    if (!isDigit(c)) return false;
    length = length * 10 + (c - '0');
  }
  const bool six = address.find(':') != std::string_view::npos;
  return length <= (six ? 128 : 32);
}

bool isIpPortText(std::string_view text) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:53" splits into "[::1]" and "53".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  std::string_view host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return false;
  } else if (host.find(':') != std::string_view::npos) {
    return false;
  }
  unsigned port = 0;
  for (const char c : text.substr(colon + 1)) {
    if (!isDigit(c)) return false;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so a long port text stops before the sum can overflow.
    if (port > 65535) return false;
  }
  // The host is tested for emptiness first because isIpAddressText accepts an empty text, which
  // would let ":53" through.
  return !host.empty() && isIpAddressText(host);
}

std::string_view jsonKindName(const Json& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

std::string cannotUnmarshal(const Json& value, std::string_view into) {
  std::string text = "json: cannot unmarshal ";
  text.append(jsonKindName(value)).append(" into Go value of type ").append(into);
  return text;
}

std::optional<std::string> scalarProblem(Scalar scalar, std::uint16_t ref, const Json& value) {
  // Placed before the switch, so null passes for every kind, even those that end in the default
  // case.
  if (value.is_null()) return std::nullopt;
  const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  switch (scalar) {
    case Scalar::string:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      return std::nullopt;
    case Scalar::boolean:
      if (!value.is_boolean()) return cannotUnmarshal(value, "bool");
      return std::nullopt;
    case Scalar::integer:
      // A number written with a fraction or an exponent, such as 1.0, is held as floating point
      // and refused.
      if (!value.is_number_integer()) return cannotUnmarshal(value, "int");
      return std::nullopt;
    case Scalar::port:
      if (!isPort(value)) return cannotUnmarshal(value, "uint16");
      return std::nullopt;
    case Scalar::number:
      if (!value.is_number()) return cannotUnmarshal(value, "float64");
      return std::nullopt;
    case Scalar::duration:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isDurationText(*text)) return "time: invalid duration " + quoted(*text);
      return std::nullopt;
    case Scalar::durationOrSeconds:
      // Negative seconds pass, unlike the kinds that go through isUnsigned.
      if (value.is_number_integer()) return std::nullopt;
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isDurationText(*text)) return "time: invalid duration " + quoted(*text);
      return std::nullopt;
    case Scalar::fwmark:
      if (isUnsigned(value)) return std::nullopt;
      if (text == nullptr || !isIntegerText(*text)) return "invalid fwmark: " + value.dump();
      return std::nullopt;
    case Scalar::byteSize:
    case Scalar::bandwidth:
    case Scalar::dnsQueryType:
    case Scalar::rcode:
      // For these four kinds only the JSON type and the sign of an integer are checked; the
      // content of a text is not examined.
      if (!isUnsigned(value) && text == nullptr) return cannotUnmarshal(value, "string");
      return std::nullopt;
    case Scalar::networkList: {
      const auto known = [](const Json& network) {
        return network.is_string() && (network == "tcp" || network == "udp");
      };
      bool fine = known(value);
      if (value.is_array()) {
        // An empty list passes, and one unknown entry, a nested list or a null inside it refuses
        // the whole value.
        fine = true;
        for (const auto& network : value) fine = fine && known(network);
      }
      if (!fine) return "unknown network: " + value.dump();
      return std::nullopt;
    }
    case Scalar::ipAddress:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isIpAddressText(*text)) return "ParseAddr(" + quoted(*text) + "): unable to parse IP";
      return std::nullopt;
    case Scalar::cidrPrefix:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isCidrPrefixText(*text)) return "netip.ParsePrefix(" + quoted(*text) + "): bad prefix";
      return std::nullopt;
    case Scalar::cidrPrefixOrIp:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isCidrPrefixText(*text) && !isIpAddressText(*text)) {
        return "netip.ParsePrefix(" + quoted(*text) + "): bad prefix";
      }
      return std::nullopt;
    case Scalar::ipPort:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      if (!isIpPortText(*text)) return "ParseAddrPort(" + quoted(*text) + "): bad address";
      return std::nullopt;
    case Scalar::stringEnum:
      if (text == nullptr) return cannotUnmarshal(value, "string");
      for (const auto option : enumValues(ref)) {
        if (option == *text) return std::nullopt;
      }
      return "unknown value: " + quoted(*text);
    // Kinds that may hold an object end here, so a caller has to handle those before asking about
    // a scalar.
    default:
      return "not a scalar";
  }
}

}  // namespace qox::common::singbox
