/*
 * Checks the address rules for the catalog hosts with tables of input and expected result: reading
 * an IPv4 address out of a dashed host name, and telling global unicast addresses from the rest.
 * The last test applies them to the hosts built into the program, so its expected list is worked
 * out from the build's settings.
 */
#include <QHostAddress>

#include <gtest/gtest.h>

#include "core/network/catalog_addresses.h"
#include "qox/manifest_settings.h"

namespace qox::core {
namespace {

const QString kSuffix = QString::fromUtf8(build::kWildcardDnsSuffix);

TEST(CatalogAddressesTest, ReadsTheAddressADashedHostSpells) {
  struct Case {
    QString host;
    std::optional<QString> address;
  } cases[] = {
      {"1-2-3-4." + kSuffix, "1.2.3.4"},
      {"11-2-3-4-5." + kSuffix, "2.3.4.5"},
      {"a-10-0-0-1." + kSuffix, "10.0.0.1"},
      {"catalog.1-2-3-4." + kSuffix, "1.2.3.4"},
      {"x.300-1-1-1." + kSuffix, std::nullopt},
      {"ab1-2-3-4." + kSuffix, std::nullopt},
      {"1-2-3-4." + kSuffix + ".other", std::nullopt},
      {"1-2-3-4." + kSuffix.toUpper(), std::nullopt},
      {"1-2-3." + kSuffix, std::nullopt},
      {"1234-2-3-4." + kSuffix, std::nullopt},
      {"catalog.example", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dashedHostAddress(c.host), c.address) << c.host.toStdString();
  }
}

TEST(CatalogAddressesTest, KeepsOnlyGlobalUnicastAddresses) {
  struct Case {
    const char* address;
    bool global;
  } cases[] = {
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"172.15.0.1", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"223.255.255.255", true},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"10.1.2.3", false},
      {"192.168.1.1", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"0.0.0.0", false},
      {"0.1.2.3", true},
      {"8.8.8.8", true},
      {"fd00::1", false},
      {"fc00::1", false},
      {"::ffff:8.8.8.8", false},
      {"2001:db8::1", true},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"ff02::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isGlobalUnicast(QHostAddress(QString::fromLatin1(c.address))), c.global) << c.address;
  }
}

TEST(CatalogAddressesTest, TheBuiltInBasesGiveTheFallbackHostsAddress) {
  const QStringList hosts = catalogHosts();
  ASSERT_EQ(hosts.size(), 2);
  const auto spelled = dashedHostAddress(hosts[1]);
  // Stops the test here, because the spelled address is dereferenced below.
  ASSERT_TRUE(spelled) << "the fallback host must spell an address: " << hosts[1].toStdString();
  EXPECT_FALSE(dashedHostAddress(hosts[0]));
  // A build against the local stack spells loopback, which is never routed outside the tunnel.
  const QStringList expected =
      QHostAddress(*spelled).isLoopback() ? QStringList{} : QStringList{*spelled + "/32"};
  EXPECT_EQ(catalogAddresses(), expected);
}

}  // namespace
}  // namespace qox::core
