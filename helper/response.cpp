/*
 * Builds a reply by plain concatenation, with the two text fields passed through appendString.
 * That function walks the text rune by rune and escapes line feeds, so the one that ends the reply
 * is the only raw one in it.
 */
#include "helper/response.h"

#include "helper/helper_text.h"

namespace qox::helper {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune rune = decodeRune(text, pos);
    const char32_t r = rune.value;
    // Tested first, because the value of an invalid rune is not to be compared or copied; the
    // escape replaces its bytes.
    if (!rune.valid) {
      out += "\\ufffd";
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      out += "\\u";
      // Four hex digits, highest first: U+2028 gives 2, 0, 2, 8 for the shifts 12, 8, 4, 0. The
      // values that reach this branch all fit 16 bits.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(r >> shift) & 0xF]);
    } else {
      out.append(text.substr(pos, rune.size));
    }
    pos += rune.size;
  }
  out.push_back('"');
}

}  // namespace

std::string response::encode() const {
  std::string out = "{\"ok\":";
  out += OK ? "true" : "false";
  out += ",\"running\":";
  out += Running ? "true" : "false";
  out += ",\"pid\":" + std::to_string(Pid) + ",\"error\":";
  appendString(out, Error);
  if (!Build.empty()) {
    out += ",\"build\":";
    appendString(out, Build);
  }
  out += "}\n";
  return out;
}

}  // namespace qox::helper
