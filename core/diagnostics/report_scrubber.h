#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringMatcher>

#include <optional>
#include <vector>

namespace qox::core {

// Takes out of the texts of a problem report what must not leave the device. The text rules
// (every text) replace the access key, the app's own secrets, JSON objects with a key, UUIDs,
// credential fields and bearer tokens with fixed tokens; the host rules (engine texts only)
// also replace IP addresses and host names, except the service's own hosts (keepHosts) and
// private, loopback and link-local addresses.
//
// Unpaired surrogates become U+FFFD before any rule runs. When the matcher fails on a text
// (a resource limit), the whole text becomes "<redacted>": nothing leaves unscrubbed. A text
// that no rule changes comes back as itself, without a copy. Immutable; the patterns are
// shared by every scrubber.
class ReportScrubber {
 public:
  // keepHosts: lower-cased, one trailing "." removed. secrets: the non-empty ones, longest
  // first. subscriptionId: an empty one counts as none.
  ReportScrubber(const QStringList& keepHosts, const QStringList& secrets,
                 const std::optional<QString>& subscriptionId);

  // The text rules, for the comment and journal messages.
  QString scrub(const QString& text) const;
  // The text rules, then the host rules, for engine lines and engine facts.
  QString scrubEngineLine(const QString& line) const;
  QStringList scrubEngineLines(const QStringList& lines) const;

  const std::optional<QString>& subscriptionId() const noexcept { return _subscriptionId; }
  const QStringList& secrets() const noexcept { return _secrets; }
  const QSet<QString>& keepHosts() const noexcept { return _keepHosts; }

  // ECMAScript's white space and line terminators (its \s).
  static bool _isSpace(char16_t c);

 private:
  class RunText;
  // One match: [start, end), and its first group when the pattern has one.
  struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype groupStart = -1;
    qsizetype groupEnd = -1;
  };

  // None when the matcher failed.
  std::optional<QString> _textRules(QString text) const;
  // The host rules on a whole line; none when they change nothing.
  std::optional<QString> _hostRules(QStringView line) const;
  // The host rules on one run of the characters a host match or its look-arounds can hold,
  // written to `out`; false (and nothing written) when they change nothing. `dots`: whether the
  // run holds a "."; `ipv6`: whether it can hold an IPv6 match (two colons, or one and a "[").
  bool _hostRulesOnRun(QStringView run, bool dots, bool ipv6, RunText& out) const;
  // Whether an address the host rules matched stays (an ASCII text).
  bool _keep(QStringView text) const;
  static std::optional<QString> _replaceJson(const QString& text);
  static qsizetype _closingBrace(const QString& text, qsizetype start);

  // Each pattern's leftmost match at or after `from` (see report_scrubber_patterns.cpp).
  static std::optional<Span> _findUuid(QStringView text, qsizetype from);
  static std::optional<Span> _findSecretField(QStringView text, qsizetype from);
  static std::optional<Span> _findBearer(QStringView text, qsizetype from);
  static std::optional<Span> _findIpv6(QStringView text, qsizetype from);
  static std::optional<Span> _findIpv4(QStringView text, qsizetype from);
  static std::optional<Span> _findHostname(QStringView text, qsizetype from);
  static const QRegularExpression& _jsonKey();

  std::optional<QString> _subscriptionId;
  QStringList _secrets;
  QSet<QString> _keepHosts;
  QStringMatcher _subscriptionIdMatcher;
  std::vector<QStringMatcher> _secretMatchers;
};

}  // namespace qox::core
