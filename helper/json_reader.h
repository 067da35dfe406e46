#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qox::helper {

// Reads one JSON value as a stream of tokens in document order, without recursion: open
// containers live on a heap stack bounded by maxDepth, so any input, however deeply nested,
// ends in a token or a reading error. The grammar is RFC 8259; strings are decoded the way the
// engine's own reader decodes them (an invalid UTF-8 byte or a lone surrogate escape becomes
// U+FFFD). After the one value only white space may follow.
class JsonReader {
 public:
  enum class Kind {
    beginObject,
    endObject,
    beginArray,
    endArray,
    name,    // a member name (decoded into text)
    string,  // a string value (decoded into text)
    number,
    literal,  // true, false or null
    end,      // the input ended after the one value
  };

  struct Token {
    Kind kind = Kind::end;
    std::string text;
  };

  // More open containers than this is a reading error, as in the engine's reader.
  static constexpr std::size_t maxDepth = 10000;

  explicit JsonReader(std::string_view input);

  // The next token; false on a reading error (and every call after it).
  bool next(Token& token);

  // Reads the whole value that stands next (where a value may come, such as after a member
  // name or in a list) and gives its bytes, without the white space around it; gives an empty
  // view when the list ends instead. False on a reading error.
  bool rawValue(std::string_view& raw);

 private:
  enum class Expect {
    value,
    valueOrEndArray,
    commaOrEndArray,
    nameOrEndObject,
    name,
    colon,
    commaOrEndObject,
    end,
  };

  bool readValueToken(Token& token);
  bool readString(std::string& out);
  bool readNumber();
  bool readLiteral(Token& token);
  void afterValue();
  bool close(Token& token, Kind kind);
  void skipSpace();
  bool fail();

  std::string_view _input;
  std::size_t _pos = 0;
  std::size_t _tokenStart = 0;
  Expect _expect = Expect::value;
  std::vector<bool> _objects;  // open containers, true for an object
  bool _failed = false;
};

}  // namespace qox::helper
