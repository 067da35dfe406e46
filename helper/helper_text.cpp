/*
 * Decodes and encodes UTF-8 one rune at a time and builds the quoting, cutting and lower-casing of
 * message text on that. The loops of quotedText, quotedCut, cutRunes and lowerCase advance by the
 * size decodeRune returns, which is at least 1 even for a bad byte, so they end on any input and
 * never split a well-formed character. quotedText also asks isInvisible whether a rune may appear
 * as it is. The functions share no changing state and need no order of calls.
 */
#include "helper/helper_text.h"

#include <system_error>

namespace qox::helper {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Writes exactly that many digits, highest first and padded with zeros: 0xA with digits 2 uses
// shifts 4 and 0 and gives "0a".
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hexDigits[(value >> shift) & 0xF]);
  }
}

// Characters that show nothing or move text around: controls, format characters, separators
// other than the blank, private use and noncharacters. These are escaped so that a refusal
// text shows exactly what was written.
bool isInvisible(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return true;
  if (r == 0xAD || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x08E2 || r == 0x1680 ||
      r == 0x180E || r == 0x3000 || r == 0xFEFF || r == 0x110BD || r == 0x110CD || r == 0xE0001) {
    return true;
  }
  if ((r >= 0x0600 && r <= 0x0605) || (r >= 0x0890 && r <= 0x0891) ||
      (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x2064) || (r >= 0x2066 && r <= 0x206F) ||
      (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF) ||
      (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0x13430 && r <= 0x1343F) ||
      (r >= 0x1BCA0 && r <= 0x1BCA3) || (r >= 0x1D173 && r <= 0x1D17A) ||
      (r >= 0xE0020 && r <= 0xE007F) || r >= 0xF0000) {
    return true;
  }
  return (r & 0xFFFE) == 0xFFFE;  // U+xFFFE and U+xFFFF in every plane
}

}  // namespace

Rune decodeRune(std::string_view text, std::size_t pos) {
  // Past the end this gives 0x100, a value above any byte, so a sequence cut short by the end of
  // the text fails the range tests below without a length check.
  const auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100;
  };
  const auto continuation = [](unsigned b, unsigned low, unsigned high) {
    return b >= low && b <= high;
  };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {static_cast<char32_t>(b0), 1, true};
  // Stays at its defaults, U+FFFD with size 1, so the caller steps over one byte and tries again
  // at the next, which may start a good character.
  Rune bad;
  // C0 and C1 are left out because they could only encode values below 0x80. Example: C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(byte(1), 0x80, 0xBF)) return bad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The lead byte narrows the second one: after E0 it starts at A0, which rules out values below
    // 0x800, and after ED it ends at 9F, which rules out the surrogates.
    const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = b0 == 0xED ? 0x9F : 0xBF;
    if (!continuation(byte(1), low, high) || !continuation(byte(2), 0x80, 0xBF)) return bad;
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)),
            3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // In the same way F0 keeps the value at 0x10000 or above and F4 keeps it at 0x10FFFF or below.
    const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(byte(1), low, high) || !continuation(byte(2), 0x80, 0xBF) ||
        !continuation(byte(3), 0x80, 0xBF)) {
      return bad;
    }
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                  ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
            4, true};
  }
  return bad;
}

// The value is not checked: a surrogate would come out as three bytes that decodeRune rejects, so
// readString of the JSON reader puts U+FFFD in its place before calling this.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune rune = decodeRune(text, pos);
    const char32_t r = rune.value;
    if (!rune.valid) {
      out += "\\x";
      // An invalid rune carries U+FFFD as its value, so the byte to show is taken from the text
      // itself.
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (!isInvisible(r)) {
      // Visible runes end here, so the branches below see invisible ones only.
      out.append(text.substr(pos, rune.size));
    } else if (r == '\a') {
      out += "\\a";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\v') {
      out += "\\v";
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
    pos += rune.size;
  }
  out.push_back('"');
  return out;
}

std::string quotedCut(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return quotedText(text);
  // The limit counts bytes before quoting; quotes, escapes and dots come on top. With a limit of
  // 5, a two-byte character starting at 4 would end at 6, so the cut stays at 4.
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + decodeRune(text, end).size;
    if (next > maxBytes) break;
    end = next;
  }
  return quotedText(text.substr(0, end)) + "...";
}

// An ill-formed byte counts as one rune. The result is a view into text and lives no longer than
// its storage.
std::string_view cutRunes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    pos += decodeRune(text, pos).size;
  }
  return text.substr(0, pos);
}

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune rune = decodeRune(text, pos);
    if (rune.valid && rune.value >= 'A' && rune.value <= 'Z') {
      out.push_back(static_cast<char>(rune.value - 'A' + 'a'));
    } else if (rune.valid && rune.value == 0x0130) {
      // Here two bytes become one, and three for the Kelvin sign, so positions in the result need
      // not match those in text.
      out.push_back('i');
    } else if (rune.valid && rune.value == 0x212A) {
      out.push_back('k');
    } else if (rune.valid && rune.value == 0x017F) {
      out.push_back('s');
    } else {
      out.append(text.substr(pos, rune.size));
    }
    pos += rune.size;
  }
  return out;
}

std::string errnoText(int error) {
  std::string text = std::system_category().message(error);
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  }
  return text;
}

}  // namespace qox::helper
