// The scrubber's patterns, matched by hand. Each is an ECMAScript pattern in its non-Unicode
// mode; each finder below gives exactly that pattern's leftmost match from a position, as a
// backtracking engine would, over any text:
// - \s is ECMAScript's white space and line terminators (U+00A0, U+1680, U+2000-U+200A, U+2028,
//   U+2029, U+202F, U+205F, U+3000 and U+FEFF among them), \S its complement;
// - \w, \d and \b are ASCII: [A-Za-z0-9_], [0-9], and a boundary between the two kinds;
// - the case-insensitive patterns fold ASCII letters only (non-Unicode folding never maps a
//   character above U+007F to an ASCII letter).
// None of them can match the empty text; a look-behind reads the text before the position a
// search starts from, as a regular-expression search does. Matching allocates nothing.
#include "core/diagnostics/report_scrubber.h"

#include <array>
#include <string_view>

namespace qox::core {
namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAlnum(char16_t c) { return isDigit(c) || isLetter(c); }
bool isWord(char16_t c) { return isAlnum(c) || c == u'_'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

char16_t at(QStringView text, qsizetype i) { return text[i].unicode(); }

// ASCII letters of `text` at `i` equal `word` (lower case) in either case.
bool caselessAt(QStringView text, qsizetype i, std::string_view word) {
  if (i < 0 || i + static_cast<qsizetype>(word.size()) > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char16_t c = at(text, i + static_cast<qsizetype>(k));
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    if (c != static_cast<char16_t>(word[k])) return false;
  }
  return true;
}

// The end of the run of characters from i that `in` accepts.
template <typename In>
qsizetype runEnd(QStringView text, qsizetype i, In in) {
  while (i < text.size() && in(at(text, i))) ++i;
  return i;
}

qsizetype nonSpaceEnd(QStringView text, qsizetype i) {
  while (i < text.size() && !ReportScrubber::_isSpace(at(text, i))) ++i;
  return i;
}

qsizetype spaceEnd(QStringView text, qsizetype i) {
  while (i < text.size() && ReportScrubber::_isSpace(at(text, i))) ++i;
  return i;
}

// The positions of either of two characters from a point on, in order, each found with the
// library's vectorised search.
class EitherChar {
 public:
  EitherChar(QStringView text, qsizetype from, char16_t a, char16_t b)
      : _text(text), _a(a), _b(b), _nextA(find(a, from)), _nextB(find(b, from)) {}

  // The next position, or -1.
  qsizetype next() {
    if (_nextA < 0 && _nextB < 0) return -1;
    if (_nextB < 0 || (_nextA >= 0 && _nextA < _nextB)) {
      const qsizetype p = _nextA;
      _nextA = find(_a, p + 1);
      return p;
    }
    const qsizetype p = _nextB;
    _nextB = find(_b, p + 1);
    return p;
  }

 private:
  qsizetype find(char16_t c, qsizetype from) const {
    return from >= _text.size() ? -1 : _text.indexOf(QChar(c), from);
  }

  QStringView _text;
  char16_t _a;
  char16_t _b;
  qsizetype _nextA;
  qsizetype _nextB;
};

// _ipv6's bare form at p, look-behind aside:
//   (?=[0-9a-fA-F:]*::|(?:[0-9a-fA-F]{1,4}:){4})[0-9a-fA-F]{0,4}(?::[0-9a-fA-F]{0,4}){2,7}(?![\w:])
// Every group must take its whole run of hexadecimal digits (else a digit follows where a colon
// or the end must), so the match is the whole chain of colon-separated groups from p, with 2 to
// 7 colons and groups of at most four digits, followed by neither a word character nor a colon.
qsizetype bareIpv6End(QStringView text, qsizetype p) {
  const qsizetype n = text.size();
  // The look-ahead: "::" within the run of [0-9a-fA-F:] from p, or four groups of 1-4 digits,
  // each followed by a colon.
  const qsizetype run = runEnd(text, p, [](char16_t c) { return isHex(c) || c == u':'; });
  bool ahead = false;
  for (qsizetype i = p; i + 1 < run && !ahead; ++i) ahead = at(text, i) == u':' && at(text, i + 1) == u':';
  if (!ahead) {
    qsizetype i = p;
    int groups = 0;
    for (; groups < 4; ++groups) {
      const qsizetype digits = runEnd(text, i, isHex) - i;
      if (digits < 1 || digits > 4 || i + digits >= n || at(text, i + digits) != u':') break;
      i += digits + 1;
    }
    if (groups < 4) return -1;
  }
  qsizetype q = runEnd(text, p, isHex);
  if (q - p > 4) return -1;
  int colons = 0;
  while (colons < 7 && q < n && at(text, q) == u':') {
    ++colons;
    const qsizetype end = runEnd(text, q + 1, isHex);
    if (end - (q + 1) > 4) return -1;
    q = end;
  }
  if (colons < 2) return -1;
  if (q < n && (isWord(at(text, q)) || at(text, q) == u':')) return -1;
  return q;
}

// _ipv4 at p, look-behind aside: \d{1,3}(?:\.\d{1,3}){3}(?![\w.]) — four whole digit runs of one
// to three digits joined by single dots.
qsizetype ipv4End(QStringView text, qsizetype p) {
  const qsizetype n = text.size();
  qsizetype q = p;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (q >= n || at(text, q) != u'.') return -1;
      ++q;
    }
    const qsizetype end = runEnd(text, q, isDigit);
    if (end == q || end - q > 3) return -1;
    q = end;
  }
  if (q < n && (isWord(at(text, q)) || at(text, q) == u'.')) return -1;
  return q;
}

// _hostname at p, look-behind aside:
//   (?:[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,63}\b\.?
// A label cannot hold a dot, so each one is the whole [a-zA-Z0-9-] run up to the next dot; the
// labels are taken greedily and given back one at a time until a top-level name follows: a
// whole run of 2 to 63 letters followed by no word character.
qsizetype hostnameEnd(QStringView text, qsizetype p) {
  const qsizetype n = text.size();
  // The labels, greedily: q ends up after the last label's dot.
  qsizetype q = p;
  while (true) {
    const qsizetype end = runEnd(text, q, [](char16_t c) { return isAlnum(c) || c == u'-'; });
    const qsizetype length = end - q;
    if (end >= n || at(text, end) != u'.' || length < 1 || length > 63 || !isAlnum(at(text, q)) ||
        !isAlnum(at(text, end - 1))) {
      break;
    }
    q = end + 1;
  }
  // Each label given back starts the next try of the top-level name: from after the last dot
  // back to after the first one (no label holds a dot, so the previous dot ends the previous
  // label).
  for (qsizetype s = q; s > p;) {
    const qsizetype letters = runEnd(text, s, isLetter);
    const qsizetype length = letters - s;
    if (length >= 2 && length <= 63 && (letters >= n || !isWord(at(text, letters)))) {
      return letters < n && at(text, letters) == u'.' ? letters + 1 : letters;
    }
    const qsizetype dot = text.lastIndexOf(u'.', s - 2);
    if (dot < p) break;
    s = dot + 1;
  }
  return -1;
}

}  // namespace

bool ReportScrubber::_isSpace(char16_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// [0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}: every match has
// a hyphen eight units after its start, so only the hyphens are looked at.
std::optional<ReportScrubber::Span> ReportScrubber::_findUuid(QStringView text, qsizetype from) {
  static constexpr std::array<int, 5> kGroups{8, 4, 4, 4, 12};
  for (qsizetype dash = text.indexOf(u'-', from + 8); dash >= 0; dash = text.indexOf(u'-', dash + 1)) {
    const qsizetype start = dash - 8;
    if (start + 36 > text.size()) return std::nullopt;
    qsizetype i = start;
    bool ok = true;
    for (std::size_t g = 0; g < kGroups.size() && ok; ++g) {
      if (g > 0) ok = at(text, i++) == u'-';
      for (int k = 0; k < kGroups[g] && ok; ++k) ok = isHex(at(text, i++));
    }
    if (ok) return Span{start, start + 36};
  }
  return std::nullopt;
}

// ((?:x-hwid|hwid|authorization|secret|password|token)\s*[:=]\s*)(?:bearer\s+)?\S+, ignoring
// case. Every match has its separator right after the name and blanks, so only the colons and
// equals signs are looked at; the names start with different letters, save hwid at the end of
// x-hwid, where the longer one starts first. The group is the name through the blanks after
// the separator.
std::optional<ReportScrubber::Span> ReportScrubber::_findSecretField(QStringView text,
                                                                     qsizetype from) {
  static constexpr std::array<std::string_view, 6> kNames{"x-hwid", "hwid",   "authorization",
                                                           "secret", "password", "token"};
  const qsizetype n = text.size();
  EitherChar separators(text, from, u':', u'=');
  for (qsizetype c = separators.next(); c >= 0; c = separators.next()) {
    qsizetype nameEnd = c;
    while (nameEnd > from && _isSpace(at(text, nameEnd - 1))) --nameEnd;
    // Every name ends in d, n or t.
    if (nameEnd == from) continue;
    const char16_t last = at(text, nameEnd - 1) | 0x20;
    if (last != u'd' && last != u'n' && last != u't') continue;
    qsizetype start = -1;
    for (const std::string_view name : kNames) {
      const qsizetype begin = nameEnd - static_cast<qsizetype>(name.size());
      if (begin >= from && caselessAt(text, begin, name)) {
        start = begin;
        break;
      }
    }
    if (start < 0) continue;
    const qsizetype value = spaceEnd(text, c + 1);
    if (caselessAt(text, value, "bearer") && value + 6 < n && _isSpace(at(text, value + 6))) {
      const qsizetype token = spaceEnd(text, value + 6);
      if (token < n) return Span{start, nonSpaceEnd(text, token), start, value};
    }
    if (value < n) return Span{start, nonSpaceEnd(text, value), start, value};
  }
  return std::nullopt;
}

// \bBearer\s+\S+, ignoring case: "bearer" after no word character, blanks, a value.
std::optional<ReportScrubber::Span> ReportScrubber::_findBearer(QStringView text, qsizetype from) {
  const qsizetype n = text.size();
  EitherChar starts(text, from, u'b', u'B');
  for (qsizetype p = starts.next(); p >= 0 && p + 7 < n; p = starts.next()) {
    if (p > 0 && isWord(at(text, p - 1))) continue;
    if (!caselessAt(text, p, "bearer") || !_isSpace(at(text, p + 6))) continue;
    const qsizetype value = spaceEnd(text, p + 6);
    if (value < n) return Span{p, nonSpaceEnd(text, value)};
  }
  return std::nullopt;
}

// \[([0-9a-fA-F.]*:[0-9a-fA-F:.]*)\]|(?<![\w:.])(bare form, above): the bracketed form (its
// group the text inside) is tried first at each position.
std::optional<ReportScrubber::Span> ReportScrubber::_findIpv6(QStringView text, qsizetype from) {
  const qsizetype n = text.size();
  for (qsizetype p = from; p < n; ++p) {
    const char16_t c = at(text, p);
    if (c == u'[') {
      const qsizetype end =
          runEnd(text, p + 1, [](char16_t u) { return isHex(u) || u == u':' || u == u'.'; });
      if (end < n && at(text, end) == u']' &&
          text.sliced(p + 1, end - p - 1).contains(u':')) {
        return Span{p, end + 1, p + 1, end};
      }
      continue;
    }
    if (!isHex(c) && c != u':') continue;
    if (p > 0) {
      const char16_t before = at(text, p - 1);
      if (isWord(before) || before == u':' || before == u'.') continue;
    }
    const qsizetype end = bareIpv6End(text, p);
    if (end >= 0) return Span{p, end};
  }
  return std::nullopt;
}

// (?<![\w.])\d{1,3}(?:\.\d{1,3}){3}(?![\w.])
std::optional<ReportScrubber::Span> ReportScrubber::_findIpv4(QStringView text, qsizetype from) {
  for (qsizetype p = from; p < text.size(); ++p) {
    if (!isDigit(at(text, p))) continue;
    if (p > 0 && (isWord(at(text, p - 1)) || at(text, p - 1) == u'.')) continue;
    const qsizetype end = ipv4End(text, p);
    if (end >= 0) return Span{p, end};
  }
  return std::nullopt;
}

// (?<![\w.-])(name, above)
std::optional<ReportScrubber::Span> ReportScrubber::_findHostname(QStringView text,
                                                                  qsizetype from) {
  for (qsizetype p = from; p < text.size(); ++p) {
    if (!isAlnum(at(text, p))) continue;
    if (p > 0) {
      const char16_t before = at(text, p - 1);
      if (isWord(before) || before == u'.' || before == u'-') continue;
    }
    const qsizetype end = hostnameEnd(text, p);
    if (end >= 0) return Span{p, end};
  }
  return std::nullopt;
}

const QRegularExpression& ReportScrubber::_jsonKey() {
  // "[A-Za-z_][\w-]*"\s*:
  static const QRegularExpression pattern = [] {
    QRegularExpression expression(QStringLiteral(
        "\"[A-Za-z_][A-Za-z0-9_-]*\"[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
        "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*:"));
    expression.optimize();
    return expression;
  }();
  return pattern;
}

}  // namespace qox::core
