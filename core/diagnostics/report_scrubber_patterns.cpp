// The scrubber's patterns. They are ECMAScript patterns in its non-Unicode mode, written out
// for PCRE2 (QRegularExpression), whose own classes mean something else:
// - \s is ECMAScript's white space and line terminators; PCRE2's \s leaves out U+00A0,
//   U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF. \S is its
//   complement.
// - \w, \d and \b are ASCII: [A-Za-z0-9_], [0-9], and a boundary between the two kinds.
// - A case-insensitive pattern spells each letter as its two ASCII cases and is compiled
//   case-sensitively: ECMAScript's non-Unicode folding never maps a character above U+007F to
//   an ASCII letter, PCRE2's maps U+017F to s and U+212A to k.
// - The bracketed IPv6 form takes the characters before its first colon without the colon:
//   the same matches as [0-9a-fA-F:.]*:[0-9a-fA-F:.]*, without that form's quadratic
//   backtracking on a long unclosed run.
#include "core/diagnostics/report_scrubber.h"

namespace qox::core {
namespace {

QString space() {
  return QStringLiteral(
      "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
      "\\x{3000}\\x{FEFF}]");
}
QString notSpace() {
  return QStringLiteral(
      "[^\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
      "\\x{205F}\\x{3000}\\x{FEFF}]");
}
// \w without the brackets, for classes that add to it.
QString word() { return QStringLiteral("A-Za-z0-9_"); }

// "token" as [tT][oO][kK][eE][nN]; other characters as they are (none is special).
QString caseless(const char* text) {
  QString pattern;
  for (const char* c = text; *c; ++c) {
    const QChar ch = QLatin1Char(*c);
    if (ch.isLetter()) {
      pattern += QLatin1Char('[');
      pattern += ch.toLower();
      pattern += ch.toUpper();
      pattern += QLatin1Char(']');
    } else {
      pattern += ch;
    }
  }
  return pattern;
}

QRegularExpression compiled(const QString& pattern) {
  QRegularExpression expression(pattern);
  expression.optimize();
  return expression;
}

}  // namespace

const QRegularExpression& ReportScrubber::_uuid() {
  static const QRegularExpression pattern = compiled(QStringLiteral(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
  return pattern;
}

const QRegularExpression& ReportScrubber::_secretField() {
  static const QRegularExpression pattern = compiled(
      "((?:" + caseless("x-hwid") + "|" + caseless("hwid") + "|" + caseless("authorization") + "|" +
      caseless("secret") + "|" + caseless("password") + "|" + caseless("token") + ")" + space() +
      "*[:=]" + space() + "*)(?:" + caseless("bearer") + space() + "+)?" + notSpace() + "+");
  return pattern;
}

const QRegularExpression& ReportScrubber::_bearer() {
  static const QRegularExpression pattern =
      compiled("(?<![" + word() + "])" + caseless("bearer") + space() + "+" + notSpace() + "+");
  return pattern;
}

const QRegularExpression& ReportScrubber::_jsonKey() {
  static const QRegularExpression pattern =
      compiled("\"[A-Za-z_][" + word() + "-]*\"" + space() + "*:");
  return pattern;
}

const QRegularExpression& ReportScrubber::_ipv6() {
  static const QRegularExpression pattern =
      compiled("\\[([0-9a-fA-F.]*:[0-9a-fA-F:.]*)\\]|(?<![" + word() +
               ":.])(?=[0-9a-fA-F:]*::|(?:[0-9a-fA-F]{1,4}:){4})[0-9a-fA-F]{0,4}"
               "(?::[0-9a-fA-F]{0,4}){2,7}(?![" +
               word() + ":])");
  return pattern;
}

const QRegularExpression& ReportScrubber::_ipv4() {
  static const QRegularExpression pattern =
      compiled("(?<![" + word() + ".])[0-9]{1,3}(?:\\.[0-9]{1,3}){3}(?![" + word() + ".])");
  return pattern;
}

const QRegularExpression& ReportScrubber::_hostname() {
  static const QRegularExpression pattern =
      compiled("(?<![" + word() +
               ".-])(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,63}(?![" +
               word() + "])\\.?");
  return pattern;
}

std::optional<QString> ReportScrubber::_replaceAll(const QString& text,
                                                   const QRegularExpression& pattern,
                                                   const Replacement& replacement) {
  // The subject was checked (and mended) once before the rules ran; PCRE2 would otherwise
  // check it again from each offset.
  constexpr auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
  QString out;
  bool matched = false;
  qsizetype copied = 0;
  qsizetype from = 0;
  while (from <= text.size()) {
    const QRegularExpressionMatch match =
        pattern.match(text, from, QRegularExpression::NormalMatch, options);
    if (!match.isValid()) return std::nullopt;
    if (!match.hasMatch()) break;
    const qsizetype start = match.capturedStart();
    const qsizetype end = match.capturedEnd();
    matched = true;
    out.append(QStringView(text).sliced(copied, start - copied));
    out.append(replacement(match));
    copied = end;
    from = end;
    if (end == start) {
      // None of the patterns matches the empty text; step over one character anyway.
      if (end >= text.size()) break;
      from += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    }
  }
  if (!matched) return text;
  out.append(QStringView(text).sliced(copied));
  return out;
}

}  // namespace qox::core
