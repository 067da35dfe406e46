#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text helpers of the helper's messages: UTF-8 runes, quoting and cutting.
namespace qox::helper {

struct Rune {
  char32_t value = 0xFFFD;
  std::size_t size = 1;
  bool valid = false;  // false: the byte at the position starts no well-formed sequence
};

// The rune at pos (pos < text.size()); an ill-formed sequence gives an invalid rune of one byte.
Rune decodeRune(std::string_view text, std::size_t pos);

void appendRune(std::string& out, char32_t rune);

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int hexDigitValue(char c);

// The text in double quotes with back-slash escapes: \" and \\, \a \b \f \n \r \t \v, \xHH
// for other control characters and for bytes that are not UTF-8, \uHHHH or \UHHHHHHHH for
// invisible and non-printing characters; every other character as it is.
std::string quotedText(std::string_view text);

// The text quoted, cut first to at most maxBytes bytes (never inside a character); a cut text
// has "..." after its closing quote.
std::string quotedCut(std::string_view text, std::size_t maxBytes);

// The first count characters (runes) of the text.
std::string_view cutRunes(std::string_view text, std::size_t count);

// The text with A-Z turned into a-z, and the three other characters that lower-case or fold
// onto ASCII letters turned into those letters: U+0130 (capital I with dot above) and U+212A
// (Kelvin sign), whose lower-case forms are i and k, and U+017F (long s), which Unicode case
// folding, and so the engine's JSON reader when it matches member names, puts with s. Other
// characters are kept as they are.
std::string lowerCase(std::string_view text);

// The system's text for an errno value, in the helper's style: starting in lower case.
std::string errnoText(int error);

}  // namespace qox::helper
