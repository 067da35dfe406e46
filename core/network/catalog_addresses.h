#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace qox::core {

// The host names of the two built-in catalog bases, primary first.
QStringList catalogHosts();

// The catalog servers' IPv4 addresses that are known without DNS, each followed by "/32": the
// address a dashed host spells, when it is a global unicast address.
QStringList catalogAddresses();

// The dotted IPv4 text a dashed host spells: four groups of decimal digits joined by "-" that
// follow the start of the name, a "." or a "-", and are followed by "." and the wildcard-DNS
// suffix at the end of the name. None for any other host, or when a group is no IPv4 byte.
std::optional<QString> dashedHostAddress(const QString& host);

// Whether the address is a global unicast address: not loopback, link-local, multicast, all
// zero, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), at or above
// 224.0.0.0, or IPv4-mapped.
bool isGlobalUnicast(const QHostAddress& address);

}  // namespace qox::core
