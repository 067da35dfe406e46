/*
 * Covers the steps from a NAT64 resolver answer to a usable IPv6 address: picking the prefix out
 * of a list of answers, discovering it through a lookup with a time-out, and joining it with an
 * IPv4 address. Discovery runs on a fake scheduler and a scripted lookup, so its delays pass
 * without real waiting; one test uses the system's own lookup instead.
 */
#include <gtest/gtest.h>

#include "core/network/nat64.h"
#include "core/runtime/format_error.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::FakeScheduler;

QList<QHostAddress> addresses(std::initializer_list<const char*> texts) {
  QList<QHostAddress> list;
  for (const char* text : texts) list.append(QHostAddress(QString::fromLatin1(text)));
  return list;
}

// Keeps the first 12 bytes (96 bits) of the address and drops the last four, so 64:ff9b:: stands
// for the prefix 64:ff9b::/96.
Nat64Prefix prefixOf(const char* ipv6) {
  const Q_IPV6ADDR bytes = QHostAddress(QString::fromLatin1(ipv6)).toIPv6Address();
  Nat64Prefix prefix{};
  std::copy(bytes.c, bytes.c + 12, prefix.begin());
  return prefix;
}

TEST(Nat64Test, FindsThePrefixInTheAnswersTheRfc7050Way) {
  struct Case {
    const char* name;
    QList<QHostAddress> answers;
    std::optional<Nat64Prefix> prefix;
  } cases[] = {
      {"IPv4 answers only", addresses({"192.0.0.170", "192.0.0.171"}), std::nullopt},
      {"no answers", {}, std::nullopt},
      {"IPv4 skipped, IPv6 taken", addresses({"192.0.0.170", "64:ff9b::c000:aa"}),
       prefixOf("64:ff9b::")},
      {"the second well-known address", addresses({"2001:db8:1:2:3:4:c000:ab"}),
       prefixOf("2001:db8:1:2:3:4::")},
      {"another embedded address", addresses({"64:ff9b::c000:ac"}), std::nullopt},
      {"well-known address not in the last 32 bits", addresses({"64:ff9b:c000:aa::"}),
       std::nullopt},
      {"first qualifying answer wins",
       addresses({"64:ff9b::1", "2001:db8::c000:aa", "64:ff9b::c000:aa"}), prefixOf("2001:db8::")},
  };
  for (const auto& c : cases) EXPECT_EQ(nat64PrefixFrom(c.answers), c.prefix) << c.name;
}

// The answers are taken by value, so they live in the coroutine's frame across the sleep; the
// scheduler is a reference and must outlive the task.
QCoro::Task<QList<QHostAddress>> answerAfter(FakeScheduler& s, Duration delay,
                                             QList<QHostAddress> answers, bool fail = false) {
  co_await s.sleep(delay);
  if (fail) throw std::runtime_error("resolver failed");
  co_return answers;
}

TEST(Nat64Test, DiscoveryGivesNoneOnFailureOrAfterTheTimeOut) {
  struct Case {
    const char* name;
    Duration answersAfter;
    bool fails;
    bool found;
  } cases[] = {
      {"prompt answer", 100ms, false, true},
      {"just inside the time-out", 1999ms, false, true},
      {"after three seconds", 3s, false, false},
      {"resolver failure", 10ms, true, false},
  };
  for (const auto& c : cases) {
    FakeScheduler s;
    QString asked;
    HostLookup lookup = [&](QString name) {
      asked = name;
      return answerAfter(s, c.answersAfter, addresses({"64:ff9b::c000:aa"}), c.fails);
    };
    // The outer optional tells whether discovery came back at all, the inner one whether it found
    // a prefix.
    std::optional<std::optional<Nat64Prefix>> result;
    // The lambda is kept in a variable because its captures live in the closure, which must
    // outlast the running coroutine.
    auto task = [&]() -> QCoro::Task<> { result = co_await discoverNat64Prefix(s, lookup); };
    auto running = task();
    // Five seconds pass both the slowest answer and the time-out, so each case must have its
    // result by now.
    s.advance(5s);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->has_value(), c.found) << c.name;
    EXPECT_EQ(asked, "ipv4only.arpa");
  }
}

TEST(Nat64Test, TheSystemLookupAnswersThroughTheScheduler) {
  FakeScheduler s;
  const auto local = qox::testing::runTask(systemHostLookup(s)("localhost"), &s);
  EXPECT_TRUE(local.contains(QHostAddress::LocalHost) ||
              local.contains(QHostAddress::LocalHostIPv6));
  const auto none = qox::testing::runTask(systemHostLookup(s)("no-such-host.invalid"), &s);
  EXPECT_TRUE(none.isEmpty());
}

TEST(Nat64Test, SynthesizesTheCompressedIpv6Form) {
  struct Case {
    const char* ipv4;
    const char* prefix;
    const char* ipv6;
  } cases[] = {
      {"1.2.3.4", "64:ff9b::", "64:ff9b::102:304"},
      {"8.8.8.8", "2001:db8:64::", "2001:db8:64::808:808"},
      {"0.0.0.0", "64:ff9b::", "64:ff9b::"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(synthesizeNat64(c.ipv4, prefixOf(c.prefix)), c.ipv6) << c.ipv4;
  }
  // Exactly four decimal parts are taken, each at most 255; even a trailing space makes the text
  // invalid.
  for (const char* bad : {"1.2.3", "1.2.3.256", "01.2.3.4.5", "a.b.c.d", "::1", "", "1.2.3.4 "}) {
    EXPECT_THROW(synthesizeNat64(bad, prefixOf("64:ff9b::")), FormatError) << bad;
  }
}

}  // namespace
}  // namespace qox::core
