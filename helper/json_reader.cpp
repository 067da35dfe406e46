/*
 * Reads JSON text as a stream of tokens and checks the grammar on the way. next runs a state
 * machine: _expect says what may come at _pos, and _objects holds one flag for each open
 * container, true for an object. When a value is complete, afterValue takes the next state from
 * the innermost open container. rawValue uses next to step over a whole value and cuts its text
 * out by position, starting at _tokenStart. An error found by next sets _failed, and from then on
 * both refuse to go on.
 */
#include "helper/json_reader.h"

#include "helper/helper_text.h"

namespace qox::helper {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDFFF; }

}  // namespace

JsonReader::JsonReader(std::string_view input) : _input(input) {}

bool JsonReader::fail() {
  _failed = true;
  return false;
}

void JsonReader::skipSpace() {
  while (_pos < _input.size()) {
    const char c = _input[_pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++_pos;
  }
}

// Inside {"a":[1]}, once the inner array is popped, the remaining flag is true, so a comma or }
// must follow.
void JsonReader::afterValue() {
  if (_objects.empty()) {
    _expect = Expect::end;
  } else {
    _expect = _objects.back() ? Expect::commaOrEndObject : Expect::commaOrEndArray;
  }
}

// The states that lead here exist only while a container of the matching type is open, so there is
// always a flag to pop. It is popped before afterValue runs, so that the state comes from the
// parent.
bool JsonReader::close(Token& token, Kind kind) {
  ++_pos;
  _objects.pop_back();
  token.kind = kind;
  token.text.clear();
  afterValue();
  return true;
}

bool JsonReader::next(Token& token) {
  if (_failed) return false;
  for (;;) {
    skipSpace();
    // Set anew on each turn, so that after a comma or colon it marks the token behind it.
    _tokenStart = _pos;
    if (_pos == _input.size()) {
      // Input that stops early, such as [1, fails here. After a complete value _expect stays at
      // the end, so further calls give the end token again.
      if (_expect != Expect::end) return fail();
      token.kind = Kind::end;
      token.text.clear();
      return true;
    }
    const char c = _input[_pos];
    switch (_expect) {
      case Expect::end:
        return fail();
      case Expect::colon:
        if (c != ':') return fail();
        ++_pos;
        _expect = Expect::value;
        continue;
      case Expect::commaOrEndArray:
        if (c == ']') return close(token, Kind::endArray);
        if (c != ',') return fail();
        ++_pos;
        _expect = Expect::value;
        continue;
      case Expect::commaOrEndObject:
        if (c == '}') return close(token, Kind::endObject);
        if (c != ',') return fail();
        ++_pos;
        // Not nameOrEndObject, so {} passes but {"a":1,} fails. Arrays treat a comma the same way.
        _expect = Expect::name;
        continue;
      case Expect::nameOrEndObject:
        if (c == '}') return close(token, Kind::endObject);
        [[fallthrough]];
      case Expect::name:
        if (c != '"' || !readString(token.text)) return fail();
        token.kind = Kind::name;
        _expect = Expect::colon;
        return true;
      case Expect::valueOrEndArray:
        if (c == ']') return close(token, Kind::endArray);
        [[fallthrough]];
      case Expect::value:
        // readValueToken only returns false on an error; fail records it.
        return readValueToken(token) || fail();
    }
  }
}

bool JsonReader::readValueToken(Token& token) {
  const char c = _input[_pos];
  token.text.clear();
  if (c == '{' || c == '[') {
    // Tested before the push, so no more than maxDepth containers are ever open at once.
    if (_objects.size() >= maxDepth) return false;
    ++_pos;
    _objects.push_back(c == '{');
    token.kind = c == '{' ? Kind::beginObject : Kind::beginArray;
    _expect = c == '{' ? Expect::nameOrEndObject : Expect::valueOrEndArray;
    return true;
  }
  if (c == '"') {
    if (!readString(token.text)) return false;
    token.kind = Kind::string;
  } else if (c == '-' || isDigit(c)) {
    // Only the form is checked and _pos moved; the token's text stays empty, and rawValue is the
    // way to get the digits.
    if (!readNumber()) return false;
    token.kind = Kind::number;
  } else if (!readLiteral(token)) {
    return false;
  }
  // Opening a container returns earlier, because its value is complete only when close runs.
  afterValue();
  return true;
}

bool JsonReader::readLiteral(Token& token) {
  for (const std::string_view word : {"true", "false", "null"}) {
    // What follows the word is not looked at: truex gives true, and the next call fails on the x.
    if (_input.substr(_pos, word.size()) == word) {
      _pos += word.size();
      token.kind = Kind::literal;
      token.text = word;
      return true;
    }
  }
  return false;
}

bool JsonReader::readNumber() {
  const auto digits = [&] {
    const std::size_t start = _pos;
    while (_pos < _input.size() && isDigit(_input[_pos])) ++_pos;
    // At least one digit is needed, so a bare -, 1. and 1e+ all fail.
    return _pos > start;
  };
  if (_input[_pos] == '-') ++_pos;
  // A leading zero stands alone: 01 reads as 0, and the 1 left over fails in the next call.
  if (_pos < _input.size() && _input[_pos] == '0') {
    ++_pos;
  } else if (!digits()) {
    return false;
  }
  if (_pos < _input.size() && _input[_pos] == '.') {
    ++_pos;
    if (!digits()) return false;
  }
  if (_pos < _input.size() && (_input[_pos] == 'e' || _input[_pos] == 'E')) {
    ++_pos;
    if (_pos < _input.size() && (_input[_pos] == '+' || _input[_pos] == '-')) ++_pos;
    if (!digits()) return false;
  }
  return true;
}

bool JsonReader::readString(std::string& out) {
  out.clear();
  ++_pos;  // the opening quote
  const auto hex4 = [&](std::size_t at, char32_t& value) {
    if (at + 4 > _input.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hexDigitValue(_input[at + i]);
      if (digit < 0) return false;
      value = (value << 4) | static_cast<char32_t>(digit);
    }
    return true;
  };
  while (_pos < _input.size()) {
    const unsigned char c = static_cast<unsigned char>(_input[_pos]);
    if (c == '"') {
      ++_pos;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      // Bytes that are not UTF-8 do not fail the string; each becomes one U+FFFD.
      const Rune rune = decodeRune(_input, _pos);
      if (rune.valid) {
        out.append(_input.substr(_pos, rune.size));
      } else {
        appendRune(out, 0xFFFD);
      }
      _pos += rune.size;
      continue;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++_pos;
      continue;
    }
    if (_pos + 1 >= _input.size()) return false;
    const char escape = _input[_pos + 1];
    _pos += 2;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out.push_back(escape);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t r = 0;
        if (!hex4(_pos, r)) return false;
        _pos += 4;
        if (isSurrogate(r)) {
          // A high surrogate followed by an escaped low one is one character; any other
          // surrogate stands alone and becomes U+FFFD (the next escape is read on its own).
          char32_t low = 0;
          if (r < 0xDC00 && _pos + 1 < _input.size() && _input[_pos] == '\\' &&
              _input[_pos + 1] == 'u' && hex4(_pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The 6 skips the whole
            // second escape.
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            _pos += 6;
          } else {
            r = 0xFFFD;
          }
        }
        appendRune(out, r);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool JsonReader::rawValue(std::string_view& raw) {
  if (_failed) return false;
  // Taken before the token is read, so a container raises the size above it and the loop below
  // ends at its own closing bracket: for [[1],2] at depth 0 the size goes 1, 2, 2, 1, 1, 0.
  const std::size_t depth = _objects.size();
  Token token;
  if (!next(token)) return false;
  const std::size_t start = _tokenStart;
  if (token.kind == Kind::beginObject || token.kind == Kind::beginArray) {
    while (_objects.size() > depth) {
      if (!next(token)) return false;
    }
  } else if (token.kind == Kind::endArray) {
    // The end of the array is a success with an empty raw. A real value has at least one
    // character, so a caller can tell the two apart.
    raw = {};
    return true;
  } else if (token.kind != Kind::string && token.kind != Kind::number &&
             token.kind != Kind::literal) {
    // A name, the end of an object or the end of the input is no value.
    return fail();
  }
  // Strings keep their quotes and escapes, and containers their inner blanks.
  raw = _input.substr(start, _pos - start);
  return true;
}

}  // namespace qox::helper
