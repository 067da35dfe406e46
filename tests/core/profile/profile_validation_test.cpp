/*
 * Checks which subscription profiles validation accepts, the exact reason it gives for a refusal,
 * and what is left of a profile it accepts. Small helpers join JSON text into a profile,
 * manifestWith wraps that in a catalog, and ProfileBuilder::validate either throws ProfileRejected
 * or returns the cleaned outbounds and route. The refusals sit in one table read through
 * rejection(). The later tests look at the accepted result: dropped keys, rules kept as they are,
 * and the split of the "auto" group into main and backup exits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/profile/profile_builder.h"
#include "tests/core/profile/profile_fixtures.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::manifestWith;

// A valid vless outbound as profile text.
std::string vl(const std::string& tag) {
  // Port and uuid are left out because validation doesn't ask for them. The tag is pasted in
  // unescaped, so it must not hold a quote or a backslash.
  return R"({"type":"vless","tag":")" + tag + R"(","server":"203.0.113.5","tls":{"enabled":true}})";
}
// A profile of the given outbounds (comma-joined text) routed to final "a".
std::string profile(const std::string& outbounds, const std::string& route = R"({"final":"a"})") {
  // Both arguments go in as raw text, so a case can pass a wrong shape such as "[]" for the route,
  // or an empty string for an empty outbound list.
  return R"({"outbounds":[)" + outbounds + R"(],"route":)" + route + "}";
}
// A vless "a" with the transport headers given as object text.
std::string withHeaders(const std::string& headers) {
  // The two closing braces end the transport and then the outbound; the headers text must bring
  // its own.
  return profile(
      R"({"type":"vless","tag":"a","tls":{"enabled":true},"transport":{"type":"ws","headers":)" +
      headers + "}}");
}

// A vless "a" with the transport given as object text.
std::string withTransport(const std::string& transport) {
  // The single closing brace ends the outbound, as the transport text is a complete value.
  return profile(R"({"type":"vless","tag":"a","tls":{"enabled":true},"transport":)" + transport +
                 "}");
}

// Returns the reason of the refusal, or nullopt if the profile is accepted. Other exceptions, such
// as a parse error from a mistyped case, pass through and fail the test instead of counting as a
// refusal.
std::optional<std::string> rejection(const std::string& singbox) {
  try {
    ProfileBuilder::validate(manifestWith(singbox));
    return std::nullopt;
  } catch (const ProfileRejected& e) {
    return e.reason();
  }
}

// Several cases also fix which check speaks first. {"tag":"qox-direct"} has no type either, yet
// the reserved tag is reported. A direct outbound that reuses the tag "a" is refused for the
// repeat. A capital key is refused even where the key would have been dropped anyway.
TEST(ProfileValidationTest, RejectsWhatItCannotVouchForWithTheReason) {
  // Accepted by itself with the default route, so in the cases built on it the added part is what
  // causes the refusal.
  const std::string a = vl("a");
  struct Case {
    const char* name;
    // Kept as text, since many cases need shapes the vless fixture can't give, such as a numeric
    // tag or a list for a route.
    std::string singbox;
    // The whole reason is compared, including the quoted value. A missing value is shown as
    // "null", and a numeric action 3 as "3". In the Kelvin sign case the profile uses a JSON
    // escape inside a raw string, while the reason uses a C++ escape in an ordinary one; both end
    // up as the same character. That character folds to "k", so the name repeats "key", which
    // lowercasing ASCII letters alone would miss.
    const char* reason;
  };
  // Flags must have the right kind as well as the right value: the text "true" doesn't count as
  // TLS being on, and disable_sni is refused even as the number 0. Numbers and durations are
  // strict too: 70000 is beyond the highest port, 65535, and an interval needs a unit, so neither
  // "180" nor 180 will do. In the cycle of two groups the walk goes from "A" to "B" and meets "A"
  // again, which is why the reason names the group "B" and its member "A".
  const Case cases[] = {
      // The outbound list and each outbound's identity.
      {"no outbounds key", R"({"route":{"final":"a"}})", "the profile carries no outbounds"},
      {"outbounds empty", profile(""), "the profile carries no outbounds"},
      {"outbounds an object", R"({"outbounds":{},"route":{"final":"a"}})",
       "the profile carries no outbounds"},
      {"an element not an object", profile(a + ",1"), "an outbound is not an object"},
      {"no tag", profile(R"({"type":"vless"})"), "an outbound has no tag"},
      {"empty tag", profile(R"({"type":"vless","tag":""})"), "an outbound has no tag"},
      {"numeric tag", profile(R"({"type":"vless","tag":7})"), "an outbound has no tag"},
      {"reserved direct tag, before the type", profile(R"({"tag":"qox-direct"})"),
       R"(outbound "qox-direct" uses a tag reserved by the app)"},
      {"reserved backup tag", profile(vl("auto-fallback")),
       R"(outbound "auto-fallback" uses a tag reserved by the app)"},
      {"reserved catalog tag", profile(vl("qox-catalog")),
       R"(outbound "qox-catalog" uses a tag reserved by the app)"},
      {"repeated tag, a direct one after a proxy", profile(a + R"(,{"type":"direct","tag":"a"})"),
       R"(outbound "a" repeats the tag of an earlier outbound)"},
      {"no type", profile(R"({"tag":"a"})"), R"(outbound "a" has no type)"},
      {"unsupported type", profile(R"({"tag":"a","type":"wireguard"})"),
       R"(outbound "a" has the unsupported type "wireguard")"},
      {"group with an empty list", profile(a + R"(,{"type":"selector","tag":"g","outbounds":[]})"),
       R"(the group "g" has no outbound list)"},
      {"group with a number member",
       profile(a + R"(,{"type":"urltest","tag":"g","outbounds":["a",2]})"),
       R"(the group "g" has no outbound list)"},
      // Encryption.
      {"vless without tls", profile(R"({"type":"vless","tag":"a"})"),
       R"(outbound "a" does not encrypt its traffic)"},
      {"tls enabled as a string",
       profile(R"({"type":"trojan","tag":"a","tls":{"enabled":"true"}})"),
       R"(outbound "a" does not encrypt its traffic)"},
      {"insecure true",
       profile(R"({"type":"tuic","tag":"a","tls":{"enabled":true,"insecure":true}})"),
       R"(outbound "a" does not verify its server)"},
      {"disable_sni a number",
       profile(R"({"type":"hysteria2","tag":"a","tls":{"enabled":true,"disable_sni":0}})"),
       R"(outbound "a" does not verify its server)"},
      {"shadowsocks without method", profile(R"({"type":"shadowsocks","tag":"a"})"),
       R"(outbound "a" uses the cipher "null")"},
      {"shadowsocks with rc4", profile(R"({"type":"shadowsocks","tag":"a","method":"rc4-md5"})"),
       R"(outbound "a" uses the cipher "rc4-md5")"},
      {"vmess with security none",
       profile(R"({"type":"vmess","tag":"a","security":"none","tls":{"enabled":true}})"),
       R"(outbound "a" uses the cipher "none")"},
      // Key shapes and values, even of keys that would be dropped.
      {"capital key dropped anyway",
       profile(R"({"type":"vless","tag":"a","Server":"x","tls":{"enabled":true}})"),
       R"(outbound "a" has a key that is not lowercase: "Server")"},
      {"capital key deep inside tls",
       profile(R"({"type":"vless","tag":"a","tls":{"enabled":true,"utls":{"Fingerprint":"x"}}})"),
       R"(outbound "a" has a key that is not lowercase: "Fingerprint")"},
      {"server an object",
       profile(R"({"type":"vless","tag":"a","server":{},"tls":{"enabled":true}})"),
       R"(outbound "a" has a malformed server)"},
      {"alpn holding an object",
       profile(R"({"type":"vless","tag":"a","tls":{"enabled":true,"alpn":[{"h2":1}]}})"),
       R"(outbound "a" has a malformed alpn)"},
      {"transport a string",
       profile(R"({"type":"vless","tag":"a","tls":{"enabled":true},"transport":"ws"})"),
       R"(outbound "a" has a malformed transport)"},
      {"headers a list", withHeaders("[]"), R"(outbound "a" has malformed headers)"},
      {"header value an object", withHeaders(R"({"Host":{}})"),
       R"(outbound "a" has a malformed headers)"},
      // Header names the helper's check refuses in the built configuration.
      {"header name repeated in another case", withHeaders(R"({"Host":"a","host":"b"})"),
       R"(outbound "a" repeats the header name "host")"},
      {"header name repeated through the Kelvin sign", withHeaders(R"({"key":"a","\u212Aey":"b"})"),
       "outbound \"a\" repeats the header name \"\u212Aey\""},
      {"header name ending in _path", withHeaders(R"({"X-Cert_Path":"a"})"),
       R"(outbound "a" has a header name the engine does not accept: "X-Cert_Path")"},
      {"header name plugin", withHeaders(R"({"Plugin":"a"})"),
       R"(outbound "a" has a header name the engine does not accept: "Plugin")"},
      // What the key lists keep but sing-box would refuse: a transport's members by the
      // transport's own type, every value by its kind.
      {"host in a ws transport", withTransport(R"({"type":"ws","path":"/p","host":"h"})"),
       R"(outbound "a" uses host in a ws transport)"},
      {"path in a grpc transport", withTransport(R"({"type":"grpc","path":"/p"})"),
       R"(outbound "a" uses path in a grpc transport)"},
      {"mode, which no transport has", withTransport(R"({"type":"grpc","mode":"gun"})"),
       R"(outbound "a" uses mode in a grpc transport)"},
      {"a transport type sing-box lacks", withTransport(R"({"type":"xhttp","path":"/p"})"),
       R"(outbound "a" has the unsupported transport type "xhttp")"},
      {"a transport without a type", withTransport(R"({"path":"/p"})"),
       R"(outbound "a" has the unsupported transport type "null")"},
      {"a number for a transport's duration",
       withTransport(R"({"type":"grpc","service_name":"g","idle_timeout":15})"),
       R"(outbound "a" has a malformed idle_timeout)"},
      {"a duration without a unit",
       profile(a + R"(,{"type":"urltest","tag":"g","outbounds":["a"],"interval":"180"})"),
       R"(outbound "g" has a malformed interval)"},
      {"a number for a group's duration",
       profile(a + R"(,{"type":"urltest","tag":"g","outbounds":["a"],"interval":180})"),
       R"(outbound "g" has a malformed interval)"},
      {"a port as a text",
       profile(R"({"type":"vless","tag":"a","server_port":"443","tls":{"enabled":true}})"),
       R"(outbound "a" has a malformed server_port)"},
      {"a port out of range",
       profile(R"({"type":"trojan","tag":"a","server_port":70000,"tls":{"enabled":true}})"),
       R"(outbound "a" has a malformed server_port)"},
      {"a boolean as a text",
       profile(R"({"type":"vless","tag":"a","tls":{"enabled":true,"utls":{"enabled":"yes"}}})"),
       R"(outbound "a" has a malformed enabled)"},
      {"a header value that is a number", withHeaders(R"({"Host":5})"),
       R"(outbound "a" has a malformed headers)"},
      {"a rule's port as a text",
       profile(a, R"({"final":"a","rules":[{"port":"443","outbound":"a"}]})"),
       "a route rule has a malformed port"},
      // Proofs that groups reach proxies only.
      {"selector member direct",
       profile(
           a +
           R"(,{"type":"direct","tag":"d"},{"type":"selector","tag":"g","outbounds":["a","d"]})"),
       R"(the group "g" member "d" does not proxy traffic (type "direct"))"},
      {"selector member missing",
       profile(a + R"(,{"type":"selector","tag":"g","outbounds":["x"]})"),
       R"(the group "g" member "x" is not one of the profile outbounds)"},
      {"two groups in a cycle",
       profile(a + R"(,{"type":"selector","tag":"A","outbounds":["B"]},)"
                   R"({"type":"urltest","tag":"B","outbounds":["A"]})"),
       R"(the group "B" member "A" is part of a group cycle)"},
      {"a group listing itself", profile(a + R"(,{"type":"selector","tag":"A","outbounds":["A"]})"),
       R"(the group "A" member "A" is part of a group cycle)"},
      // The route.
      {"no route", R"({"outbounds":[)" + a + "]}", "the profile carries no route"},
      {"route a list", profile(a, "[]"), "the profile carries no route"},
      {"route key not lowercase", profile(a, R"({"final":"a","Rules":[]})"),
       R"(route has a key that is not lowercase: "Rules")"},
      {"no final", profile(a, R"({"rules":[]})"), "the profile has no route.final"},
      {"final a number", profile(a, R"({"final":1})"), "the profile has no route.final"},
      {"empty final", profile(a, R"({"final":""})"),
       R"(route.final "" is not one of the profile outbounds)"},
      {"final a block outbound", profile(a + R"(,{"type":"block","tag":"b"})", R"({"final":"b"})"),
       R"(route.final "b" does not proxy traffic (type "block"))"},
      {"rules an object", profile(a, R"({"final":"a","rules":{}})"), "route.rules is not a list"},
      {"rule a string", profile(a, R"({"final":"a","rules":["x"]})"),
       "a route rule is not an object"},
      {"rule action reject",
       profile(a, R"({"final":"a","rules":[{"action":"reject","outbound":"a"}]})"),
       R"(a route rule uses the action "reject")"},
      {"rule action a number", profile(a, R"({"final":"a","rules":[{"action":3}]})"),
       R"(a route rule uses the action "3")"},
      {"rule with rule_set first",
       profile(a, R"({"final":"a","rules":[{"rule_set":["x"],"outbound":"a"}]})"),
       "a route rule uses rule_set"},
      {"rule key not lowercase", profile(a, R"({"final":"a","rules":[{"Outbound":"a"}]})"),
       R"(a route rule has a key that is not lowercase: "Outbound")"},
      {"rule value an object",
       profile(a, R"({"final":"a","rules":[{"domain":{},"outbound":"a"}]})"),
       "a route rule has a malformed domain"},
      {"rule without outbound", profile(a, R"({"final":"a","rules":[{"domain":["x"]}]})"),
       "a route rule names no outbound"},
      {"rule to a direct outbound",
       profile(a + R"(,{"type":"direct","tag":"d"})",
               R"({"final":"a","rules":[{"outbound":"d"}]})"),
       R"(the route rule outbound "d" does not proxy traffic (type "direct"))"},
  };
  for (const auto& c : cases) {
    // An accepted profile gives nullopt, which differs from any reason, so a check that stops
    // working shows up here under the case's name.
    EXPECT_EQ(rejection(c.singbox), std::optional<std::string>(c.reason)) << c.name;
  }
}

// reason() is the bare cause, used by the table above; the other three accessors carry the full
// sentence for the user.
TEST(ProfileValidationTest, TheUserSeesTheReasonBehindAFixedLead) {
  try {
    // This profile has no route either, so the text also shows that the outbound list is checked
    // before the route.
    ProfileBuilder::validate(manifestWith(std::string(R"({"outbounds":[]})")));
    FAIL() << "accepted";
  } catch (const ProfileRejected& e) {
    const std::string text =
        "This subscription's profile is not supported: the profile carries no outbounds";
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(e.text(), text);
  }
}

// Unknown keys are dropped without a refusal at each level: the profile, an outbound, its tls and
// utls, the transport and the route. A new sing-box option therefore has no effect until the
// builder's key lists name it.
TEST(ProfileValidationTest, KeepsOnlyTheKeysItKnows) {
  const auto accepted = ProfileBuilder::validate(manifestWith(std::string(R"({
    "log": {"level": "debug"}, "dns": {}, "inbounds": [], "experimental": {},
    "outbounds": [
      {"type": "vless", "tag": "a", "server": "203.0.113.5", "server_port": 443, "uuid": "u",
       "multiplex": {"enabled": true}, "detour": "x",
       "tls": {"enabled": true, "insecure": false, "disable_sni": null, "server_name": "s",
               "certificate_path": "/etc/x", "utls": {"enabled": true, "fingerprint": "chrome",
                                                      "extra": 1}},
       "transport": {"type": "ws", "path": "/p", "headers": {"Host": "h", "X-List": ["1", "2"]},
                     "early_data": 1}},
      {"type": "direct", "tag": "d", "domain_strategy": "prefer_ipv4"}
    ],
    "route": {"final": "a", "auto_detect_interface": false, "rule_set": []}
  })")));
  // "insecure": false and "disable_sni": null are accepted but not carried over. Header names are
  // exempt from the lowercase rule and the key lists, so "Host" and "X-List" survive, the latter
  // with its list of values. The direct outbound shrinks to its type and tag.
  EXPECT_EQ(accepted.outbounds, Json::parse(R"([
    {"type": "vless", "tag": "a", "server": "203.0.113.5", "server_port": 443, "uuid": "u",
     "tls": {"enabled": true, "server_name": "s", "utls": {"enabled": true, "fingerprint": "chrome"}},
     "transport": {"type": "ws", "path": "/p", "headers": {"Host": "h", "X-List": ["1", "2"]}}},
    {"type": "direct", "tag": "d"}
  ])"));
  // auto_detect_interface and rule_set are the builder's to set, so the profile's own values must
  // not get through.
  EXPECT_EQ(accepted.route.dump(), R"({"final":"a"})");
}

TEST(ProfileValidationTest, AcceptsPlainRulesAsTheyAre) {
  // The second rule has a null action, which counts as no action and is not refused, unlike
  // "reject" or the number 3 in the table above.
  const auto accepted = ProfileBuilder::validate(manifestWith(profile(
      vl("a") + "," + vl("b"),
      R"({"rules":[{"action":"route","domain_suffix":[".ru"],"port":[80,443],"outbound":"b"},)"
      R"({"outbound":"a","action":null,"network":"udp"}],"final":"a"})")));
  // The profile put rules before final, but the accepted route starts with final. Inside a rule
  // nothing is reordered or removed, and even the null action stays.
  EXPECT_EQ(accepted.route.dump(),
            R"({"final":"a","rules":[{"action":"route","domain_suffix":[".ru"],"port":[80,443],)"
            R"("outbound":"b"},{"outbound":"a","action":null,"network":"udp"}]})");
  // Null rules count as none.
  EXPECT_EQ(
      ProfileBuilder::validate(manifestWith(profile(vl("a"), R"({"final":"a","rules":null})")))
          .route.dump(),
      R"({"final":"a"})");
}

// Reduces an outbound list to its tags so that a test can compare the order at a glance.
std::vector<std::string> tagsOf(const Json& outbounds) {
  std::vector<std::string> tags;
  // The outbounds are const here, and operator[] on a const object doesn't check that the key
  // exists, so each one must have a tag. A tag that isn't a string throws on conversion.
  for (const auto& o : outbounds) tags.push_back(o["tag"]);
  return tags;
}

// Follows one profile through the split. "auto" starts as a, h, b. "h" moves out although it isn't
// marked, being hysteria2, and "b" moves out because it is marked. "t" is marked but was not in
// "auto", and joins after them. The direct "d", the group "qox", the unknown "missing", the second
// "b" and the number 5 add nothing. "auto" keeps a, and the backup group gets h, b, t.
TEST(ProfileValidationTest, SplitsTheBackupExitsOutOfAuto) {
  const auto accepted = ProfileBuilder::validate(manifestWith(std::string(R"({
    "outbounds": [
      {"type": "selector", "tag": "qox", "outbounds": ["auto", "a"], "default": "auto"},
      {"type": "urltest", "tag": "auto", "outbounds": ["a", "h", "b"],
       "url": "https://cp.qox.test/generate_204", "interval": "3m", "tolerance": null},
      {"type": "vless", "tag": "a", "tls": {"enabled": true}},
      {"type": "hysteria2", "tag": "h", "tls": {"enabled": true}},
      {"type": "vless", "tag": "b", "tls": {"enabled": true}},
      {"type": "trojan", "tag": "t", "tls": {"enabled": true}},
      {"type": "direct", "tag": "d"}
    ],
    "route": {"final": "qox"},
    "qox_fallback": ["b", "t", "d", "qox", "missing", "b", 5]
  })")));
  // The new group is placed right after "auto", so the outbounds behind it move up by one index.
  EXPECT_EQ(tagsOf(accepted.outbounds),
            (std::vector<std::string>{"qox", "auto", "auto-fallback", "a", "h", "b", "t", "d"}));
  // A selector that offered "auto" now offers the backup group next to it, while its default stays
  // "auto".
  EXPECT_EQ(accepted.outbounds[0].dump(),
            R"({"type":"selector","tag":"qox","outbounds":["auto","auto-fallback","a"],)"
            R"("default":"auto"})");
  EXPECT_EQ(accepted.outbounds[1]["outbounds"], Json::parse(R"(["a"])"));
  // The backup group takes over the url and interval of "auto"; the null tolerance is left out.
  EXPECT_EQ(accepted.outbounds[2].dump(),
            R"({"type":"urltest","tag":"auto-fallback","outbounds":["h","b","t"],)"
            R"("url":"https://cp.qox.test/generate_204","interval":"3m"})");
  EXPECT_TRUE(accepted.hasOutbound("auto-fallback"));
}

// The split needs a urltest group named "auto" with at least one member on each side. In the first
// case moving "h" out would leave "auto" empty, in the second "auto" is a selector, and in the
// third nothing qualifies as a backup.
TEST(ProfileValidationTest, LeavesAutoAloneWhenASideOfTheSplitIsEmpty) {
  // Being hysteria2 is what makes this exit a backup here, as none of these profiles has a
  // qox_fallback list.
  const std::string h = R"({"type":"hysteria2","tag":"h","tls":{"enabled":true}})";
  const struct {
    const char* name;
    std::string singbox;
  } cases[] = {
      {"every member a backup exit",
       profile(vl("a") + "," + h + R"(,{"type":"urltest","tag":"auto","outbounds":["h"]})")},
      {"auto a selector",
       profile(vl("a") + "," + h + R"(,{"type":"selector","tag":"auto","outbounds":["a","h"]})")},
      {"no backup exit",
       profile(vl("a") + R"(,{"type":"urltest","tag":"auto","outbounds":["a"]})")},
  };
  for (const auto& c : cases) {
    const auto accepted = ProfileBuilder::validate(manifestWith(c.singbox));
    EXPECT_FALSE(accepted.hasOutbound("auto-fallback")) << c.name;
    // The group is the last outbound in each case and no group is added behind it, so back() finds
    // it on both sides. Its members must be the same as in the profile, in the same order.
    EXPECT_EQ(accepted.outbounds.back()["outbounds"],
              manifestWith(c.singbox).profile().singbox()["outbounds"].back()["outbounds"])
        << c.name;
  }
}

TEST(ProfileValidationTest, MarkedTagsAreStringsInOrderWithoutRepeats) {
  // The number and the null are skipped, and the second "b" is ignored, so the first appearance
  // decides the order: b, then a.
  EXPECT_EQ(
      markedFallbackTags(manifestWith(std::string(R"({"qox_fallback":["b",1,"a","b",null]})"))),
      (std::vector<std::string>{"b", "a"}));
  // A lone string is not read as a list of one tag; anything marked has to be inside an array.
  EXPECT_TRUE(markedFallbackTags(manifestWith(std::string(R"({"qox_fallback":"b"})"))).empty());
  // Passing nullptr in place of a manifest also gives an empty list and no exception.
  EXPECT_TRUE(markedFallbackTags(nullptr).empty());
}

}  // namespace
}  // namespace qox::core
