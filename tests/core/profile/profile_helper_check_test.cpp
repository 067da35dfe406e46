/*
 * Runs built configurations through the two readers that come after the builder: the helper's
 * config check and the sing-box decoder. Each table row supplies a profile and the remaining build
 * inputs, and the loop builds the text once and gives that same text to both. The rows range from
 * a single exit to a profile that uses each outbound type and transport, with and without NAT64,
 * catalog addresses and the Russian list.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/singbox/singbox_decoder.h"
#include "core/profile/profile_builder.h"
#include "helper/config_check.h"
#include "tests/core/profile/profile_fixtures.h"
#if defined(QOX_TEST_LOCAL_STACK)
#include "tools/qox-stack/stack_catalog.h"
#endif

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::manifestWith;
using testing::vless;

// Every configuration the app builds must pass the helper's check, or a connect would end in
// "config rejected" for a profile the app had accepted; and sing-box must read it, in each
// version the tables hold, or the engine would end at once.
TEST(ProfileHelperCheckTest, BuiltConfigurationsPassTheHelpersCheckAndTheEnginesDecoder) {
  const Nat64Prefix prefix = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // "a" is given an IPv4 server and "n" a host name below, so one NAT64 build holds a rewritten
  // server next to an untouched one.
  const Json selector = {{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"a", "n"}}};
  // A profile rule of its own makes the builder merge it with the rules it adds, here the Russian
  // one.
  const Json rules = Json::array({{{"outbound", "n"}, {"port", 22}}});
  // Every outbound type and member the builder keeps, and every rule key it takes.
  const Json everyType = Json::parse(R"({
    "outbounds": [
      {"type": "selector", "tag": "qox", "outbounds": ["auto", "a"], "default": "auto"},
      {"type": "urltest", "tag": "auto",
       "outbounds": ["a", "m", "t", "s", "h", "u", "t-http", "a-upgrade", "m-quic"],
       "url": "https://cp.qox.test/generate_204", "interval": "3m", "tolerance": 50},
      {"type": "vless", "tag": "a", "server": "203.0.113.5", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "flow": "xtls-rprx-vision",
       "packet_encoding": "xudp",
       "tls": {"enabled": true, "server_name": "edge.qox.test", "alpn": ["h2"],
               "utls": {"enabled": true, "fingerprint": "chrome"},
               "reality": {"enabled": true, "public_key": "k", "short_id": "01"}}},
      {"type": "vmess", "tag": "m", "server": "203.0.113.6", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "alter_id": 0, "security": "auto",
       "tls": {"enabled": true},
       "transport": {"type": "ws", "path": "/ws", "headers": {"Host": "edge.qox.test"}}},
      {"type": "trojan", "tag": "t", "server": "203.0.113.7", "server_port": 443,
       "password": "p", "tls": {"enabled": true},
       "transport": {"type": "grpc", "service_name": "g", "idle_timeout": "15s",
                     "ping_timeout": "15s"}},
      {"type": "trojan", "tag": "t-http", "server": "edge.qox.test", "server_port": 443,
       "password": "p", "tls": {"enabled": true},
       "transport": {"type": "http", "host": ["edge.qox.test"], "path": "/h",
                     "headers": {"X-Any": ["a", "b"]}, "idle_timeout": "15s",
                     "ping_timeout": "15s"}},
      {"type": "vless", "tag": "a-upgrade", "server": "edge.qox.test", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "tls": {"enabled": true},
       "transport": {"type": "httpupgrade", "host": "edge.qox.test", "path": "/u",
                     "headers": {"X-Any": "a"}}},
      {"type": "vmess", "tag": "m-quic", "server": "edge.qox.test", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "tls": {"enabled": true},
       "transport": {"type": "quic"}},
      {"type": "shadowsocks", "tag": "s", "server": "203.0.113.8", "server_port": 8388,
       "method": "2022-blake3-aes-128-gcm", "password": "p"},
      {"type": "hysteria2", "tag": "h", "server": "203.0.113.9", "server_port": 443,
       "password": "p", "obfs": {"type": "salamander", "password": "o"},
       "tls": {"enabled": true}},
      {"type": "tuic", "tag": "u", "server": "203.0.113.10", "server_port": 443,
       "uuid": "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d", "password": "p",
       "congestion_control": "bbr", "udp_relay_mode": "native", "tls": {"enabled": true}},
      {"type": "direct", "tag": "d"},
      {"type": "block", "tag": "b"}
    ],
    "route": {
      "final": "qox",
      "rules": [
        {"action": "route", "outbound": "t", "domain": ["a.test"], "domain_suffix": [".ru"],
         "domain_keyword": ["k"], "ip_cidr": ["10.0.0.0/8"], "network": "tcp", "port": [22],
         "port_range": ["1000:2000"]},
        {"outbound": "s", "port": 25}
      ]
    }
  })");
  // The fields after singbox are the build arguments that change the shape of the output. Catalog
  // addresses add a selector and a rule, the prefix rewrites servers, and ruDirect adds rule sets
  // and a rule. The large profile appears twice, once with these three on and once with them off,
  // so that a refusal can be traced either to the profile itself or to what the builder added. The
  // local stack's rows exist only in a build that defines QOX_TEST_LOCAL_STACK. They split the
  // inputs between them: one has a catalog address and the Russian list, the other has the prefix.
  struct Case {
    const char* name;
    Json singbox;
    QStringList catalogCidrs;
    std::optional<Nat64Prefix> nat64;
    bool ruDirect;
  } cases[] = {
      {"one exit",
       Json{{"outbounds", Json::array({vless("a")})}, {"route", {{"final", "a"}}}},
       {"198.51.100.7/32"},
       std::nullopt,
       false},
      {"selector, rules, NAT64 and the Russian list",
       Json{{"outbounds", Json::array({selector, vless("a"), vless("n", "edge.qox.test")})},
            {"route", {{"final", "qox"}, {"rules", rules}}}},
       {},
       prefix,
       true},
      {"every outbound type, the catalog's addresses, NAT64 and the Russian list",
       everyType,
       {"198.51.100.7/32", "2001:db8::/32"},
       prefix,
       true},
      {"every outbound type alone", everyType, {}, std::nullopt, false},
#if defined(QOX_TEST_LOCAL_STACK)
      {"the local stack's catalog",
       tools::StackCatalog::singboxProfile(),
       {"127.0.0.1/32"},
       std::nullopt,
       true},
      {"the local stack's catalog behind NAT64",
       tools::StackCatalog::singboxProfile(),
       {},
       prefix,
       false},
#endif
  };
  // The expectations don't stop the loop, so one run reports each row that fails, by its name.
  for (const auto& c : cases) {
    // The secret is fixed and no package is excluded in any row, so exclude_package is not
    // exercised here. A profile the builder rejects would throw ProfileRejected and fail the test
    // at that row.
    const auto built = ProfileBuilder().build(manifestWith(c.singbox), c.catalogCidrs, "s3cr3t", {},
                                              c.nat64, c.ruDirect);
    // nullopt means the check has no objection; otherwise the failure prints what it returned.
    EXPECT_EQ(helper::checkConfig(built.text()), std::nullopt) << c.name;
    // The decoder takes parsed JSON, so the text is parsed again instead of using built.json().
    // That way it reads what was really written.
    const auto decoded = common::singbox::decodeConfig(Json::parse(built.text()));
    // An empty result stands for no error. Comparing texts rather than testing for null puts the
    // decoder's own message in the failure output.
    EXPECT_EQ(decoded ? decoded->text : "", "") << c.name;
  }
}

}  // namespace
}  // namespace qox::core
