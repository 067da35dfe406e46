#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qox::core {

// Takes out of the texts of a problem report what must not leave the device. The text rules
// (every text) replace the access key, the app's own secrets, JSON objects with a key, UUIDs,
// credential fields and bearer tokens with fixed tokens; the host rules (engine texts only)
// also replace IP addresses and host names, except the service's own hosts (keepHosts) and
// private, loopback and link-local addresses.
//
// Unpaired surrogates become U+FFFD before any rule runs. When the matcher fails on a text
// (a resource limit), the whole text becomes "<redacted>": nothing leaves unscrubbed.
// Immutable; the patterns are compiled once and shared by every scrubber.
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

 private:
  using Replacement = std::function<QString(const QRegularExpressionMatch&)>;

  // None when the matcher failed.
  std::optional<QString> _textRules(QString text) const;
  std::optional<QString> _hostRules(const QString& text) const;
  bool _keep(const QString& text) const;
  static std::optional<QString> _replaceJson(const QString& text);
  static qsizetype _closingBrace(const QString& text, qsizetype start);
  // Every match, left to right and not overlapping, replaced by what `replacement` makes of
  // it; none when the matcher failed. The text holds no unpaired surrogate.
  static std::optional<QString> _replaceAll(const QString& text, const QRegularExpression& pattern,
                                            const Replacement& replacement);

  static const QRegularExpression& _uuid();
  static const QRegularExpression& _secretField();
  static const QRegularExpression& _bearer();
  static const QRegularExpression& _jsonKey();
  static const QRegularExpression& _ipv6();
  static const QRegularExpression& _ipv4();
  static const QRegularExpression& _hostname();

  std::optional<QString> _subscriptionId;
  QStringList _secrets;
  QSet<QString> _keepHosts;
};

}  // namespace qox::core
