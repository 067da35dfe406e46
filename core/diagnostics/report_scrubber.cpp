#include "core/diagnostics/report_scrubber.h"

#include <QHostAddress>
#include <QVarLengthArray>

#include <algorithm>
#include <array>

#include "core/diagnostics/report_text.h"

namespace qox::core {
namespace {

const QString& redacted() {
  static const QString token = QStringLiteral("<redacted>");
  return token;
}

// Dotted decimal only: four parts of one to three digits, each at most 255, without leading
// zeros (which other parsers read as octal).
std::optional<std::array<quint8, 4>> parseIpv4(QStringView text) {
  std::array<quint8, 4> bytes{};
  qsizetype part = 0;
  qsizetype i = 0;
  while (true) {
    const qsizetype begin = i;
    int value = 0;
    while (i < text.size() && i - begin < 3 && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + (text[i].unicode() - u'0');
      ++i;
    }
    const qsizetype digits = i - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == u'0')) return std::nullopt;
    bytes[static_cast<std::size_t>(part++)] = static_cast<quint8>(value);
    if (part == 4) return i == text.size() ? std::optional(bytes) : std::nullopt;
    if (i == text.size() || text[i] != u'.') return std::nullopt;
    ++i;
  }
}

std::optional<Q_IPV6ADDR> parseIpv6(QStringView text) {
  if (!text.contains(u':') || text.contains(u'%')) return std::nullopt;
  // Parsed over the text where it lies. Not kept per thread: the Windows runtime can free a
  // leaving thread's thread-local storage before it runs the destructors of what lies there.
  QHostAddress address;
  const QString raw = QString::fromRawData(text.data(), text.size());
  if (!address.setAddress(raw) || address.protocol() != QAbstractSocket::IPv6Protocol) {
    return std::nullopt;
  }
  return address.toIPv6Address();
}

}  // namespace

// Text built on the stack while it is short: the host rules' steps on one run.
class ReportScrubber::RunText {
 public:
  void append(QStringView text) { _units.append(text.utf16(), text.size()); }
  void append(QLatin1StringView text) {
    for (const char c : text) _units.append(static_cast<char16_t>(c));
  }
  void clear() { _units.clear(); }
  QStringView view() const { return QStringView(_units.constData(), _units.size()); }

 private:
  QVarLengthArray<char16_t, 512> _units;
};

namespace {

// Every match `find` gives, left to right and not overlapping, replaced by what `replace`
// appends for it, into `out`, with the text between; false when there is no match (then
// nothing was written).
template <typename Out, typename Find, typename Replace>
bool replaceEach(QStringView text, Out& out, Find find, Replace replace) {
  bool matched = false;
  qsizetype copied = 0;
  for (auto span = find(text, 0); span; span = find(text, span->end)) {
    matched = true;
    out.append(text.sliced(copied, span->start - copied));
    replace(*span, out);
    copied = span->end;
  }
  if (matched) out.append(text.sliced(copied));
  return matched;
}

// The same into a new text; none (and nothing allocated) when there is no match.
template <typename Find, typename Replace>
std::optional<QString> replacedEach(QStringView text, Find find, Replace replace) {
  auto span = find(text, 0);
  if (!span) return std::nullopt;
  QString out;
  out.reserve(text.size() + 16);
  qsizetype copied = 0;
  for (; span; span = find(text, span->end)) {
    out.append(text.sliced(copied, span->start - copied));
    replace(*span, out);
    copied = span->end;
  }
  out.append(text.sliced(copied));
  return out;
}

// An ASCII text in lower case, on the stack while it is short.
class LowerAscii {
 public:
  explicit LowerAscii(QStringView text) {
    _units.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      _units[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
  }
  // A text over the units, valid while this lives.
  QString text() const {
    return QString::fromRawData(reinterpret_cast<const QChar*>(_units.constData()), _units.size());
  }

 private:
  QVarLengthArray<char16_t, 128> _units;
};

bool keepsIpv4(const std::array<quint8, 4>& b) {
  if (b[0] == 127) return true;                              // loopback
  if (b[0] == 169 && b[1] == 254) return true;               // link-local
  if (b[0] == 10) return true;                               // private
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;  // private
  if (b[0] == 192 && b[1] == 168) return true;               // private
  return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;   // unspecified
}

bool keepsIpv6(const Q_IPV6ADDR& a) {
  bool zeroUpTo15 = true;
  for (int i = 0; i < 15; ++i) zeroUpTo15 = zeroUpTo15 && a[i] == 0;
  if (zeroUpTo15 && (a[15] == 1 || a[15] == 0)) return true;  // loopback, unspecified
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;     // fe80::/10, link-local
  return (a[0] & 0xFE) == 0xFC;                               // fc00::/7, unique local
}

}  // namespace

ReportScrubber::ReportScrubber(const QStringList& keepHosts, const QStringList& secrets,
                               const std::optional<QString>& subscriptionId) {
  if (subscriptionId && !subscriptionId->isEmpty()) _subscriptionId = *subscriptionId;
  for (const QString& secret : secrets) {
    if (!secret.isEmpty()) _secrets.append(secret);
  }
  std::stable_sort(_secrets.begin(), _secrets.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  if (_subscriptionId) _subscriptionIdMatcher.setPattern(*_subscriptionId);
  for (const QString& secret : _secrets) _secretMatchers.emplace_back(secret);
  for (const QString& host : keepHosts) {
    QString normal = host.toLower();
    if (normal.endsWith(u'.')) normal.chop(1);
    _keepHosts.insert(normal);
  }
}

QString ReportScrubber::scrub(const QString& text) const {
  return _textRules(withoutLoneSurrogates(text)).value_or(redacted());
}

QString ReportScrubber::scrubEngineLine(const QString& line) const {
  auto text = _textRules(withoutLoneSurrogates(line));
  if (!text) return redacted();
  if (auto hosts = _hostRules(*text)) return std::move(*hosts);
  return std::move(*text);
}

QStringList ReportScrubber::scrubEngineLines(const QStringList& lines) const {
  QStringList scrubbed;
  scrubbed.reserve(lines.size());
  for (const QString& line : lines) scrubbed.append(scrubEngineLine(line));
  return scrubbed;
}

std::optional<QString> ReportScrubber::_textRules(QString text) const {
  if (_subscriptionId && _subscriptionIdMatcher.indexIn(QStringView(text)) >= 0) {
    text.replace(*_subscriptionId, QStringLiteral("<subId>"));
  }
  for (std::size_t i = 0; i < _secretMatchers.size(); ++i) {
    if (_secretMatchers[i].indexIn(QStringView(text)) >= 0) {
      text.replace(_secrets[static_cast<qsizetype>(i)], redacted());
    }
  }
  if (text.contains(u'{')) {
    auto json = _replaceJson(text);
    if (!json) return std::nullopt;
    text = std::move(*json);
  }
  if (auto uuids = replacedEach(text, _findUuid, [](const Span&, QString& out) {
        out.append(QLatin1StringView("<uuid>"));
      })) {
    text = std::move(*uuids);
  }
  if (auto fields = replacedEach(text, _findSecretField, [&text](const Span& span, QString& out) {
        out.append(QStringView(text).sliced(span.groupStart, span.groupEnd - span.groupStart));
        out.append(redacted());
      })) {
    text = std::move(*fields);
  }
  if (auto bearers = replacedEach(text, _findBearer, [](const Span&, QString& out) {
        out.append(QLatin1StringView("Bearer <redacted>"));
      })) {
    text = std::move(*bearers);
  }
  return text;
}

namespace {

// What a host match or the look-arounds of the host patterns can hold: [\w.:\[\]-] (kOther,
// kDot, kColon, kBracket), and of those the characters every match holds one of: "." and ":".
// Every other character ends a run, and the host rules on a run never depend on what is outside
// it.
constexpr quint8 kOther = 1;
constexpr quint8 kDot = 2;
constexpr quint8 kColon = 4;
constexpr quint8 kBracket = 8;
constexpr std::array<quint8, 128> kHostRun = [] {
  std::array<quint8, 128> table{};
  for (char16_t c = u'0'; c <= u'9'; ++c) table[c] = kOther;
  for (char16_t c = u'a'; c <= u'z'; ++c) table[c] = kOther;
  for (char16_t c = u'A'; c <= u'Z'; ++c) table[c] = kOther;
  table[u'_'] = table[u'-'] = table[u']'] = kOther;
  table[u'['] = kBracket;
  table[u'.'] = kDot;
  table[u':'] = kColon;
  return table;
}();

int hostRunKind(char16_t c) { return c < 128 ? kHostRun[c] : 0; }

}  // namespace

std::optional<QString> ReportScrubber::_hostRules(QStringView line) const {
  // Built on the stack while it is short; the line's new text is allocated once, at its size.
  RunText out;
  bool changed = false;
  qsizetype copied = 0;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    while (i < n && hostRunKind(line[i].unicode()) == 0) ++i;
    const qsizetype start = i;
    int kinds = 0;
    int colons = 0;
    for (int kind; i < n && (kind = hostRunKind(line[i].unicode())) != 0; ++i) {
      kinds |= kind;
      colons += kind == kColon;
    }
    // An IPv6 match holds two colons, or one inside brackets.
    const bool ipv6 = colons >= 2 || (colons == 1 && (kinds & kBracket) != 0);
    if ((kinds & kDot) == 0 && !ipv6) continue;
    RunText run;
    if (!_hostRulesOnRun(line.sliced(start, i - start), (kinds & kDot) != 0, ipv6, run)) {
      continue;
    }
    changed = true;
    out.append(line.sliced(copied, start - copied));
    out.append(run.view());
    copied = i;
  }
  if (!changed) return std::nullopt;
  out.append(line.sliced(copied));
  return out.view().toString();
}

bool ReportScrubber::_hostRulesOnRun(QStringView run, bool dots, bool ipv6,
                                     RunText& out) const {
  // The three rules in order, each over what the one before left.
  RunText first;
  RunText second;
  QStringView text = run;
  const auto v6 = [this](QStringView from) {
    return [this, from](const Span& span, auto& to) {
      const bool bracketed = span.groupStart >= 0;
      const QStringView match = from.sliced(span.start, span.end - span.start);
      const QStringView candidate =
          bracketed ? from.sliced(span.groupStart, span.groupEnd - span.groupStart) : match;
      if (_keep(candidate)) {
        to.append(match);
      } else {
        to.append(bracketed ? QLatin1StringView("[<host>]") : QLatin1StringView("<host>"));
      }
    };
  };
  const auto v4 = [this](QStringView from) {
    return [this, from](const Span& span, auto& to) {
      const QStringView address = from.sliced(span.start, span.end - span.start);
      if (_keep(address)) {
        to.append(address);
      } else {
        to.append(QLatin1StringView("<host>"));
      }
    };
  };
  const auto names = [this](QStringView from) {
    return [this, from](const Span& span, auto& to) {
      const QStringView whole = from.sliced(span.start, span.end - span.start);
      const bool dotted = whole.endsWith(u'.');
      if (_keepHosts.contains(LowerAscii(dotted ? whole.chopped(1) : whole).text())) {
        to.append(whole);
      } else {
        to.append(dotted ? QLatin1StringView("<host>.") : QLatin1StringView("<host>"));
      }
    };
  };
  bool changed = false;
  if (ipv6 && replaceEach(text, first, _findIpv6, v6(text))) {
    text = first.view();
    changed = true;
    dots = text.contains(u'.');
  }
  if (dots && replaceEach(text, second, _findIpv4, v4(text))) {
    text = second.view();
    changed = true;
    dots = text.contains(u'.');
  }
  if (dots && replaceEach(text, out, _findHostname, names(text))) return true;
  if (changed) out.append(text);
  return changed;
}

bool ReportScrubber::_keep(QStringView text) const {
  if (_keepHosts.contains(LowerAscii(text).text())) return true;
  if (const auto v4 = parseIpv4(text)) return keepsIpv4(*v4);
  if (const auto v6 = parseIpv6(text)) return keepsIpv6(*v6);
  return false;
}

std::optional<QString> ReportScrubber::_replaceJson(const QString& text) {
  constexpr auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
  // Built only once an object is replaced; until then the text stands as it is.
  QString out;
  bool replaced = false;
  qsizetype copied = 0;
  for (qsizetype i = text.indexOf(u'{'); i >= 0; i = text.indexOf(u'{', i)) {
    const qsizetype end = _closingBrace(text, i);
    const QStringView span = QStringView(text).sliced(i, end - i + 1);
    const QRegularExpressionMatch key =
        _jsonKey().match(span, 0, QRegularExpression::NormalMatch, options);
    if (!key.isValid()) return std::nullopt;
    if (key.hasMatch()) {
      if (!replaced) out.reserve(text.size());
      replaced = true;
      out.append(QStringView(text).sliced(copied, i - copied));
      out.append(QLatin1String("<json>"));
      copied = end + 1;
    }
    i = end + 1;
  }
  if (!replaced) return text;
  out.append(QStringView(text).sliced(copied));
  return out;
}

qsizetype ReportScrubber::_closingBrace(const QString& text, qsizetype start) {
  qsizetype depth = 0;
  bool inString = false;
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (inString) {
      if (c == u'\\') {
        ++i;
      } else if (c == u'"') {
        inString = false;
      }
    } else if (c == u'"') {
      inString = true;
    } else if (c == u'{') {
      ++depth;
    } else if (c == u'}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return text.size() - 1;
}

}  // namespace qox::core
