/*
 * Gives the catalog bases' host names and the IPv4 addresses that some of those names spell,
 * without a DNS query. catalogAddresses sends each host through dashedHostAddress, which matches a
 * pattern and then checks the bytes with parseIpv4, and keeps the result only if isGlobalUnicast
 * accepts it.
 */
#include "core/network/catalog_addresses.h"

#include <QRegularExpression>

#include "core/manifest/manifest_urls.h"
#include "core/network/nat64.h"
#include "qox/manifest_settings.h"

namespace qox::core {
namespace {

// Compiled once. The suffix is escaped so that its dots match only dots. With that suffix,
// "web-1-2-3-4" yields the groups 1, 2, 3 and 4.
const QRegularExpression& dashedHost() {
  static const QRegularExpression pattern(
      QStringLiteral("(?:^|[.-])([0-9]{1,3})-([0-9]{1,3})-([0-9]{1,3})-([0-9]{1,3})\\.") +
      QRegularExpression::escape(QString::fromUtf8(build::kWildcardDnsSuffix)) + "$");
  return pattern;
}

// A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 12 the
// mask is 0xFFF00000, so 172.16 to 172.31 match 0xAC100000.
bool inRange(quint32 address, quint32 network, int prefixLength) {
  const quint32 mask = prefixLength == 0 ? 0 : ~quint32{0} << (32 - prefixLength);
  return (address & mask) == (network & mask);
}

}  // namespace

QStringList catalogHosts() {
  QStringList hosts;
  for (const QUrl& base : manifestBases()) hosts.append(base.host());
  return hosts;
}

QStringList catalogAddresses() {
  QStringList entries;
  for (const QString& host : catalogHosts()) {
    const auto address = dashedHostAddress(host);
    if (address && isGlobalUnicast(QHostAddress(*address))) entries.append(*address + "/32");
  }
  return entries;
}

std::optional<QString> dashedHostAddress(const QString& host) {
  const QRegularExpressionMatch match = dashedHost().match(host);
  if (!match.hasMatch()) return std::nullopt;
  const QString dotted = match.captured(1) + '.' + match.captured(2) + '.' + match.captured(3) +
                         '.' + match.captured(4);
  // The pattern lets through groups up to 999; this refuses those above 255.
  if (!parseIpv4(dotted)) return std::nullopt;
  return dotted;
}

bool isGlobalUnicast(const QHostAddress& address) {
  if (address.isLoopback() || address.isLinkLocal() || address.isMulticast()) return false;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 v4 = address.toIPv4Address();
    if (v4 == 0) return false;
    if (inRange(v4, 0x0A000000, 8) || inRange(v4, 0xAC100000, 12) || inRange(v4, 0xC0A80000, 16) ||
        inRange(v4, 0x64400000, 10)) {
      return false;
    }
    return (v4 >> 24) < 224;
  }
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    const Q_IPV6ADDR b = address.toIPv6Address();
    if (std::all_of(b.c, b.c + 16, [](quint8 x) { return x == 0; })) return false;
    // The mask drops the lowest bit, so first bytes FC and FD both match fc00::/7.
    if ((b.c[0] & 0xFE) == 0xFC) return false;
    const bool mapped = std::all_of(b.c, b.c + 10, [](quint8 x) { return x == 0; }) &&
                        b.c[10] == 0xFF && b.c[11] == 0xFF;
    return !mapped;
  }
  return false;
}

}  // namespace qox::core
