#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/runtime/scheduler.h"

namespace qox::core {

// The first 96 bits of the addresses a NAT64 gateway synthesizes (RFC 6052, /96 form).
using Nat64Prefix = std::array<std::uint8_t, 12>;

// Resolves a name to its addresses of every family.
using HostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString name)>;

// The system resolver, as a HostLookup; a failed lookup gives no addresses.
HostLookup systemHostLookup(Scheduler& scheduler);

// The network's NAT64 prefix found the RFC 7050 way: resolve "ipv4only.arpa" and look for an
// IPv6 answer that ends in one of its well-known IPv4 addresses. None on any failure, on an
// answer without such an address, or when the lookup takes longer than the time-out.
QCoro::Task<std::optional<Nat64Prefix>> discoverNat64Prefix(
    Scheduler& scheduler, HostLookup lookup, Duration timeout = std::chrono::seconds(2));

// The prefix in a list of resolved addresses: the first 12 bytes of the first IPv6 answer
// whose last 4 bytes are 192.0.0.170 or 192.0.0.171. IPv4 answers are skipped.
std::optional<Nat64Prefix> nat64PrefixFrom(const QList<QHostAddress>& addresses);

// The IPv6 text (compressed, lower case) of the prefix followed by the IPv4 address. Throws
// FormatError when the text is not a dotted IPv4 address.
QString synthesizeNat64(const QString& ipv4, const Nat64Prefix& prefix);

// A strict dotted-decimal IPv4 address: four groups of one to three digits, each at most 255.
std::optional<QHostAddress> parseIpv4(const QString& text);

}  // namespace qox::core
