/*
 * Pins down the exact text the profile builder writes, byte for byte and key by key. The tests
 * wrap a small sing-box profile in a catalog with manifestWith and pass it to build with the
 * catalog addresses, the control API secret, the excluded packages, an optional NAT64 prefix and
 * the Russian-list switch. They then compare text() with a literal or with the dump of json().
 * Json is ordered_json, which keeps insertion order, so a moved key fails a test just as a changed
 * value does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/profile_digest.h"
#include "core/engine/ru_direct_rule_sets.h"
#include "core/profile/profile_builder.h"
#include "tests/core/profile/profile_fixtures.h"
#include "tests/support/json_keys.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using qox::testing::keysOf;
using testing::manifestWith;
using testing::vless;

const Nat64Prefix kWellKnownPrefix = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

// Must equal the compact dump of vless("a"), key order included. A change to that fixture has to
// be made here too.
const std::string kVlessA = R"({"type":"vless","tag":"a","server":"203.0.113.5","server_port":443,)"
                            R"("uuid":"6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d",)"
                            R"("tls":{"enabled":true,"server_name":"edge.qox.test"}})";

TEST(ProfileBuildTest, WritesTheSmallestProfileInItsFixedCompactForm) {
  const auto manifest =
      manifestWith(Json{{"outbounds", Json::array({vless("a")})}, {"route", {{"final", "a"}}}});
  // No NAT64 prefix leaves the IPv4 servers as they are, and the empty package list leaves
  // exclude_package out of the tun inbound.
  const auto built =
      ProfileBuilder().build(manifest, {"198.51.100.7/32"}, "s3cr3t", {}, std::nullopt, false);
  // The one catalog address brings two things with it: a TCP 443 rule for that address, and the
  // qox-catalog selector the rule points to, which offers the final exit "a" first and qox-direct
  // second.
  EXPECT_EQ(
      built.text(),
      R"({"log":{"level":"warn"},)"
      R"("dns":{"servers":[{"type":"https","tag":"dns-remote","server":"1.1.1.1","detour":"a"},)"
      R"({"type":"udp","tag":"dns-bootstrap","server":"1.1.1.1"}],)"
      R"("final":"dns-remote","strategy":"ipv4_only"},)"
      R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30",)"
      R"("fdfe:dcba:9876::1/126"],"auto_route":true,"strict_route":true}],)"
      R"("outbounds":[)" +
          kVlessA +
          R"(,{"type":"direct","tag":"qox-direct"},)"
          R"({"type":"selector","tag":"qox-catalog","outbounds":["a","qox-direct"],"default":"a"}],)"
          R"("route":{"final":"a","rules":[{"action":"sniff"},)"
          R"({"protocol":"dns","action":"hijack-dns"},)"
          R"({"ip_cidr":["198.51.100.7/32"],"network":"tcp","port":[443],"outbound":"qox-catalog"}],)"
          R"("default_domain_resolver":"dns-bootstrap","auto_detect_interface":true},)"
          R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090",)"
          R"("secret":"s3cr3t"}}})");
  EXPECT_EQ(built.json().dump(), built.text());
}

TEST(ProfileBuildTest, SplicesTheRussianListAndPutsServersBehindNat64) {
  auto byName = vless("n", "edge.qox.test");
  auto byV6 = vless("v6", "2001:db8::1");
  const auto manifest = manifestWith(Json{
      {"outbounds",
       Json::array({{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"a", "n", "v6"}}},
                    vless("a"),
                    byName,
                    byV6})},
      {"route", {{"final", "qox"}, {"rules", Json::array({{{"outbound", "n"}, {"port", 22}}})}}}});
  // With no catalog addresses, neither the qox-catalog selector nor its rule is written.
  const auto built =
      ProfileBuilder().build(manifest, {}, "s", {"org.qox.keep"}, kWellKnownPrefix, true);
  std::string vlessA = kVlessA;
  vlessA.replace(vlessA.find("203.0.113.5"), 11, "64:ff9b::cb00:7105");
  // The Russian rule stands after hijack-dns and before the profile's own port 22 rule. sing-box
  // takes the first matching route, so a Russian address goes direct even on port 22. The rule
  // sets come from ruDirectRuleSets itself, so this checks where they are placed, not what they
  // hold.
  EXPECT_EQ(
      built.text(),
      R"({"log":{"level":"warn"},)"
      R"("dns":{"servers":[{"type":"https","tag":"dns-remote","server":"1.1.1.1","detour":"qox"},)"
      R"({"type":"udp","tag":"dns-bootstrap","server":"64:ff9b::101:101"}],)"
      R"("final":"dns-remote","strategy":"ipv4_only"},)"
      R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30",)"
      R"("fdfe:dcba:9876::1/126"],"auto_route":true,"strict_route":true,)"
      R"("exclude_package":["org.qox.keep"]}],)"
      R"("outbounds":[{"type":"selector","tag":"qox","outbounds":["a","n","v6"]},)" +
          vlessA + "," + byName.dump() + "," + byV6.dump() +
          R"(,{"type":"direct","tag":"qox-direct"}],)"
          R"("route":{"final":"qox","rules":[{"action":"sniff"},)"
          R"({"protocol":"dns","action":"hijack-dns"},)"
          R"({"rule_set":["qox-ru-ips"],"outbound":"qox-direct"},{"outbound":"n","port":22}],)"
          R"("rule_set":)" +
          ruDirectRuleSets().dump() +
          R"(,"default_domain_resolver":"dns-bootstrap","auto_detect_interface":true},)"
          R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090",)"
          R"("secret":"s"}}})");
  EXPECT_EQ(built.json().dump(), built.text());
}

// rule_set comes before rules in one case: the Russian list is on and the profile brought no rules
// key. If the profile has the key, it keeps its place and rule_set follows it.
TEST(ProfileBuildTest, TheRouteTakesOneOfTwoKeyOrders) {
  using Keys = std::vector<std::string>;
  const struct {
    bool profileRules;
    bool ruDirect;
    Keys keys;
  } cases[] = {
      {true,
       true,
       {"final", "rules", "rule_set", "default_domain_resolver", "auto_detect_interface"}},
      {false,
       true,
       {"final", "rule_set", "rules", "default_domain_resolver", "auto_detect_interface"}},
      {true, false, {"final", "rules", "default_domain_resolver", "auto_detect_interface"}},
      {false, false, {"final", "rules", "default_domain_resolver", "auto_detect_interface"}},
  };
  for (const auto& c : cases) {
    Json route = {{"final", "a"}};
    // An empty list supplies the key without adding a rule, so the rule counts below depend on
    // ruDirect alone.
    if (c.profileRules) route["rules"] = Json::array();
    const auto manifest =
        manifestWith(Json{{"outbounds", Json::array({vless("a")})}, {"route", route}});
    const auto built = ProfileBuilder().build(manifest, {}, "s", {}, std::nullopt, c.ruDirect);
    const Json config = built.json();
    EXPECT_EQ(keysOf(config),
              (Keys{"log", "dns", "inbounds", "outbounds", "route", "experimental"}));
    EXPECT_EQ(keysOf(config["route"]), c.keys) << c.profileRules << c.ruDirect;
    EXPECT_EQ(config["route"]["rules"].size(), c.ruDirect ? 3u : 2u)
        << "sniff, hijack-dns and the Russian rule; no catalog rule without catalog addresses";
    EXPECT_EQ(built.text(), config.dump());
  }
}

TEST(ProfileBuildTest, TheSameInputsGiveTheSameBytes) {
  const auto manifest = manifestWith(
      Json{{"outbounds",
            Json::array({{{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"a", "h"}}},
                         vless("a"),
                         {{"type", "hysteria2"}, {"tag", "h"}, {"tls", {{"enabled", true}}}}})},
           {"route", {{"final", "auto"}}}});
  // Each call makes a new builder, so equal bytes can't come from something the first builder
  // remembered.
  const auto build = [&] {
    return ProfileBuilder()
        .build(manifest, {"198.51.100.7/32", "198.51.100.8/32"}, "s", {}, kWellKnownPrefix, true)
        .text();
  };
  const std::string first = build();
  const std::string second = build();
  EXPECT_EQ(first, second);
  EXPECT_EQ(profileDigest(first), profileDigest(second));
}

// "d" exists in the profile, so it is the type of the final outbound that build refuses, with the
// reason validate would give.
TEST(ProfileBuildTest, PassesTheRejectionOfValidationOn) {
  const auto manifest = manifestWith(
      Json{{"outbounds", Json::array({vless("a"), {{"type", "direct"}, {"tag", "d"}}})},
           {"route", {{"final", "d"}}}});
  try {
    ProfileBuilder().build(manifest, {}, "s", {}, std::nullopt, true);
    // FAIL records the failure and returns, so a build that goes through can't pass unnoticed.
    FAIL() << "built";
  } catch (const ProfileRejected& e) {
    EXPECT_EQ(e.reason(), R"(route.final "d" does not proxy traffic (type "direct"))");
  }
}

}  // namespace
}  // namespace qox::core
