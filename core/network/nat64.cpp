/*
 * Finds the NAT64 prefix of the current network and builds IPv6 addresses with it.
 * discoverNat64Prefix runs a lookup beside a timer, both reporting to one shared gate, and gives
 * the answers to nat64PrefixFrom. synthesizeNat64 later joins such a prefix with an IPv4 address
 * checked by parseIpv4.
 */
#include "core/network/nat64.h"

#include <QHostInfo>

#include <memory>

#include "core/runtime/format_error.h"
#include "core/runtime/one_shot.h"

namespace qox::core {
namespace {

constexpr std::uint8_t kWellKnown[2][4] = {{192, 0, 0, 170}, {192, 0, 0, 171}};

QCoro::Task<QList<QHostAddress>> lookUp(Scheduler& scheduler, QString name) {
  // The callback shares ownership of the gate, so the gate still exists when the resolver answers
  // after this coroutine is gone.
  auto gate = std::make_shared<OneShot<QList<QHostAddress>>>(scheduler);
  QHostInfo::lookupHost(name, [gate](const QHostInfo& info) {
    gate->setValue(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
  });
  co_return co_await gate->wait();
}

// Hands the lookup's addresses to the gate, or none when it fails.
QCoro::Task<> answerInto(QCoro::Task<QList<QHostAddress>> lookup,
                         std::shared_ptr<OneShot<std::optional<QList<QHostAddress>>>> gate) {
  std::optional<QList<QHostAddress>> answers;
  // Nothing may escape here: an exception would skip setValue below, and the waiter would learn of
  // the failure only through the time-out.
  try {
    answers = co_await lookup;
  } catch (...) {
  }
  gate->setValue(std::move(answers));
}

}  // namespace

// The returned function keeps a reference to the scheduler, which must outlive it.
HostLookup systemHostLookup(Scheduler& scheduler) {
  return [&scheduler](QString name) { return lookUp(scheduler, std::move(name)); };
}

QCoro::Task<std::optional<Nat64Prefix>> discoverNat64Prefix(Scheduler& scheduler, HostLookup lookup,
                                                            Duration timeout) {
  // A network without DNS (or without an answer in time) is an ordinary outcome here, so the
  // time-out settles the wait as no answer rather than as an error; a lookup that is still
  // running then ends on its own and its answer is dropped.
  using Answers = std::optional<QList<QHostAddress>>;
  auto gate = std::make_shared<OneShot<Answers>>(scheduler);
  // Not awaited, since waiting here would hold back the timer that limits the lookup.
  answerInto(lookup(QStringLiteral("ipv4only.arpa")), gate);
  const Timer timer = scheduler.singleShot(timeout, [gate] { gate->setValue(std::nullopt); });
  const Answers answers = co_await gate->wait();
  // Reached on a time-out and on a lookup that threw. An empty list goes on and finds no prefix
  // either.
  if (!answers) co_return std::nullopt;
  co_return nat64PrefixFrom(*answers);
}

std::optional<Nat64Prefix> nat64PrefixFrom(const QList<QHostAddress>& addresses) {
  for (const QHostAddress& address : addresses) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol) continue;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (const auto& known : kWellKnown) {
      if (std::equal(std::begin(known), std::end(known), bytes.c + 12)) {
        Nat64Prefix prefix{};
        std::copy(bytes.c, bytes.c + 12, prefix.begin());
        return prefix;
      }
    }
  }
  return std::nullopt;
}

std::optional<QHostAddress> parseIpv4(const QString& text) {
  const QStringList groups = text.split('.');
  if (groups.size() != 4) return std::nullopt;
  quint32 value = 0;
  for (const QString& group : groups) {
    // split keeps empty groups, so "1.2.3." has four and is refused here. Three digits at most
    // also keep toUInt far from overflow.
    if (group.isEmpty() || group.size() > 3) return std::nullopt;
    for (QChar c : group) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const uint byte = group.toUInt();
    if (byte > 255) return std::nullopt;
    value = (value << 8) | byte;
  }
  return QHostAddress(value);
}

QString synthesizeNat64(const QString& ipv4, const Nat64Prefix& prefix) {
  const auto address = parseIpv4(ipv4);
  if (!address) throw FormatError("not an IPv4 address: " + ipv4.toStdString());
  Q_IPV6ADDR bytes{};
  std::copy(prefix.begin(), prefix.end(), bytes.c);
  const quint32 v4 = address->toIPv4Address();
  // Shifts of 24, 16, 8 and 0 put the most significant byte first, at index 12, where
  // nat64PrefixFrom looks for the IPv4 part.
  for (int i = 0; i < 4; ++i) bytes.c[12 + i] = static_cast<quint8>(v4 >> (24 - 8 * i));
  return QHostAddress(bytes).toString();
}

}  // namespace qox::core
