/*
 * Runs isWellFormedUtf8 over a table of byte strings that sit on both sides of the encoding's
 * limits, such as U+D7FF against U+D800 and U+10FFFF against the next value up.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "common/utf8.h"

namespace qox::common {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool wellFormed;
};

// The NUL row passes its length, since a string built from the bare literal would end at the NUL.
// The row with an ASCII letter after a lead byte splits its literal, because A is a hex digit and
// would otherwise join the \xC3 escape.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ASCII", "plain {\"json\"}", true},
    {"NUL is a character", std::string("a\0b", 3), true},
    {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
    {"last scalar value U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    {"just below the surrogates U+D7FF", "\xED\x9F\xBF", true},
    {"just above the surrogates U+E000", "\xEE\x80\x80", true},
    {"stray continuation byte", "\x80", false},
    {"overlong slash, two bytes", "\xC0\xAF", false},
    {"overlong, C1 lead", "\xC1\xBF", false},
    {"overlong, three bytes", "\xE0\x80\xAF", false},
    {"overlong, four bytes", "\xF0\x80\x80\xAF", false},
    {"encoded high surrogate U+D800", "\xED\xA0\x80", false},
    {"encoded low surrogate U+DFFF", "\xED\xBF\xBF", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"FF byte", "\xFF", false},
    {"truncated at the end", "ok\xE2\x82", false},
    {"lead followed by ASCII",
     "\xC3"
     "A",
     false},
    {"bad third byte", "\xE2\x82\x41", false},
};

TEST(Utf8Test, AcceptsOnlyWellFormedSequences) {
  for (const auto& c : kUtf8Cases) {
    EXPECT_EQ(isWellFormedUtf8(asBytes(c.bytes)), c.wellFormed) << c.name;
  }
}

}  // namespace
}  // namespace qox::common
