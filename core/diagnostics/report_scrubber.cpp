#include "core/diagnostics/report_scrubber.h"

#include <QHostAddress>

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

std::optional<Q_IPV6ADDR> parseIpv6(const QString& text) {
  if (!text.contains(u':') || text.contains(u'%')) return std::nullopt;
  QHostAddress address;
  if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol) {
    return std::nullopt;
  }
  return address.toIPv6Address();
}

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
  const auto text = _textRules(withoutLoneSurrogates(line));
  if (!text) return redacted();
  return _hostRules(*text).value_or(redacted());
}

QStringList ReportScrubber::scrubEngineLines(const QStringList& lines) const {
  QStringList scrubbed;
  scrubbed.reserve(lines.size());
  for (const QString& line : lines) scrubbed.append(scrubEngineLine(line));
  return scrubbed;
}

std::optional<QString> ReportScrubber::_textRules(QString text) const {
  if (_subscriptionId) text.replace(*_subscriptionId, QStringLiteral("<subId>"));
  for (const QString& secret : _secrets) text.replace(secret, redacted());

  auto json = _replaceJson(text);
  if (!json) return std::nullopt;
  auto uuids = _replaceAll(*json, _uuid(),
                           [](const QRegularExpressionMatch&) { return QStringLiteral("<uuid>"); });
  if (!uuids) return std::nullopt;
  auto fields = _replaceAll(*uuids, _secretField(), [](const QRegularExpressionMatch& match) {
    return match.captured(1) + redacted();
  });
  if (!fields) return std::nullopt;
  return _replaceAll(*fields, _bearer(), [](const QRegularExpressionMatch&) {
    return QStringLiteral("Bearer <redacted>");
  });
}

std::optional<QString> ReportScrubber::_hostRules(const QString& text) const {
  auto v6 = _replaceAll(text, _ipv6(), [this](const QRegularExpressionMatch& match) {
    const bool bracketed = match.capturedStart(1) >= 0;
    if (_keep(match.captured(bracketed ? 1 : 0))) return match.captured(0);
    return bracketed ? QStringLiteral("[<host>]") : QStringLiteral("<host>");
  });
  if (!v6) return std::nullopt;
  auto v4 = _replaceAll(*v6, _ipv4(), [this](const QRegularExpressionMatch& match) {
    const QString address = match.captured(0);
    return _keep(address) ? address : QStringLiteral("<host>");
  });
  if (!v4) return std::nullopt;
  return _replaceAll(*v4, _hostname(), [this](const QRegularExpressionMatch& match) {
    const QString whole = match.captured(0);
    const bool dotted = whole.endsWith(u'.');
    const QString name = dotted ? whole.chopped(1) : whole;
    if (_keepHosts.contains(name.toLower())) return whole;
    return dotted ? QStringLiteral("<host>.") : QStringLiteral("<host>");
  });
}

bool ReportScrubber::_keep(const QString& text) const {
  if (_keepHosts.contains(text.toLower())) return true;
  if (const auto v4 = parseIpv4(text)) return keepsIpv4(*v4);
  if (const auto v6 = parseIpv6(text)) return keepsIpv6(*v6);
  return false;
}

std::optional<QString> ReportScrubber::_replaceJson(const QString& text) {
  if (!text.contains(u'{')) return text;
  constexpr auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (text.at(i) != u'{') {
      qsizetype next = text.indexOf(u'{', i);
      if (next < 0) next = text.size();
      out.append(QStringView(text).sliced(i, next - i));
      i = next;
      continue;
    }
    const qsizetype end = _closingBrace(text, i);
    const QStringView span = QStringView(text).sliced(i, end - i + 1);
    const QRegularExpressionMatch key =
        _jsonKey().match(span, 0, QRegularExpression::NormalMatch, options);
    if (!key.isValid()) return std::nullopt;
    if (key.hasMatch()) {
      out.append(QStringLiteral("<json>"));
    } else {
      out.append(span);
    }
    i = end + 1;
  }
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
