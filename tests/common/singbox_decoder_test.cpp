/*
 * Checks that decodeConfig accepts or refuses a sing-box configuration and, when it refuses, gives
 * the expected error text. A parameterised suite feeds the rows of kCases through one test body,
 * which parses the JSON text, decodes it and compares the error with the row. The helpers outbound
 * and withRules wrap a fragment into a whole configuration, so the paths in the expected texts
 * depend on the wrapping they add. Two separate tests look at the structured fields of an error
 * and at the duration syntax accepted by isDurationText.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/singbox/singbox_decoder.h"
#include "common/singbox/singbox_values.h"

namespace qox::common::singbox {
namespace {

using Json = nlohmann::ordered_json;

// Puts the given object after a fixed direct outbound, so the object under test has index 1 and
// errors about it start with outbounds[1]. The argument is a whole JSON object with its braces:
// {"tag":"x"} gives {"outbounds":[{"type":"direct","tag":"d"},{"tag":"x"}]}.
std::string outbound(const std::string& members) {
  return R"({"outbounds":[{"type":"direct","tag":"d"},)" + members + "]}";
}

// The argument is the whole rules array with its brackets, so the first rule in it is reported as
// route.rules[0].
std::string withRules(const std::string& rules) { return R"({"route":{"rules":)" + rules + "}}"; }

struct Case {
  const char* name;
  // This must be well-formed JSON, because Json::parse throws on anything else before the decoder
  // is reached.
  std::string config;
  std::string error;  // the decoder's text; "" when sing-box reads the configuration
};

// Texts are compared whole, so a change in wording, path or quoting fails the row. Several rows
// sit right at a limit: port 65536 is one more than a uint16 holds, and /33 is one bit longer than
// an IPv4 prefix can be. A row's position becomes part of its test name, so a row inserted in the
// middle renames those after it.
const Case kCases[] = {
    // Read.
    {"an empty configuration", "{}", ""},
    {"null stands for nothing set", R"({"log":null,"outbounds":[{"type":"direct","tag":null}]})",
     ""},
    {"a name in another case", outbound(R"({"type":"vless","Server_Port":443})"), ""},
    {"a name with the long s", outbound(R"({"type":"vless","\u017Ferver":"a"})"), ""},
    {"users read by their Go names",
     R"({"inbounds":[{"type":"mixed","users":[{"username":"a","PASSWORD":"b"}]}]})", ""},
    {"one value where a list may stand", outbound(R"({"type":"vless","tls":{"alpn":"h2"}})"), ""},
    {"durations", outbound(R"({"type":"urltest","interval":"1h30m","idle_timeout":"1.5s"})"), ""},
    {"a rule set without a type is inline",
     R"({"route":{"rule_set":[{"tag":"r","rules":[{"ip_cidr":["10.0.0.0/8"]}]}]}})", ""},
    {"a DNS server without a type is a legacy one",
     R"({"dns":{"servers":[{"tag":"d","address":"1.1.1.1"}]}})", ""},
    {"members of the rule's action", withRules(R"([{"action":"sniff","sniffer":["tls"]}])"), ""},
    {"unknown members in a lenient action", withRules(R"([{"action":"reject","any":1}])"), ""},
    {"unknown members in an object-form resolver",
     R"({"route":{"default_domain_resolver":{"server":"d","any":1}}})", ""},
    {"unknown members in the certificate section", R"({"certificate":{"any":1}})", ""},
    {"a network list", outbound(R"({"type":"vless","network":["tcp","udp"]})"), ""},
    {"header values",
     outbound(R"({"type":"vless","transport":{"type":"ws",)"
              R"("headers":{"Host":"h","X":["a","b"]}}})"),
     ""},

    // Unknown members, types and removals.
    {"a member at the top", R"({"qox_standin":{}})", R"(json: unknown field "qox_standin")"},
    {"host in a ws transport",
     outbound(R"({"type":"vless","tag":"a","transport":{"type":"ws","host":"h"}})"),
     R"(outbounds[1].transport: json: unknown field "host")"},
    {"path in a grpc transport",
     outbound(R"({"type":"trojan","transport":{"type":"grpc","path":"/"}})"),
     R"(outbounds[1].transport: json: unknown field "path")"},
    {"netns in a tun inbound", R"({"inbounds":[{"type":"tun","netns":"x"}]})",
     R"(inbounds[0]: json: unknown field "netns")"},
    {"a member of another action", withRules(R"([{"action":"sniff","outbound":"a"}])"),
     R"(route.rules[0]: json: unknown field "outbound")"},
    {"a member nested in a logical rule",
     withRules(R"([{"type":"logical","mode":"or","rules":[{"x":1}]}])"),
     R"(route.rules[0].rules[0]: json: unknown field "x")"},
    {"an unknown outbound type", outbound(R"({"type":"fancy"})"),
     "outbounds[1]: unknown outbound type: fancy"},
    {"an outbound without a type", outbound(R"({"tag":"x"})"),
     "outbounds[1]: missing outbound type"},
    {"a transport type", outbound(R"({"type":"vless","transport":{"type":"xhttp"}})"),
     "outbounds[1].transport: unknown transport type: xhttp"},
    {"an action not every version knows", withRules(R"([{"action":"bypass"}])"),
     "route.rules[0]: unknown rule action type: bypass"},
    {"a type the newer versions removed", outbound(R"({"type":"wireguard"})"),
     "outbounds[1]: WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box "
     "1.13.0, use WireGuard endpoint instead"},
    {"a member refused at start", R"({"inbounds":[{"type":"tun","inet4_address":"10.0.0.1/30"}]})",
     "inbounds[0].inet4_address: legacy tun address fields are deprecated in sing-box 1.10.0 and "
     "removed in sing-box 1.12.0"},

    // Kinds.
    {"a port as a text", outbound(R"({"type":"vless","server_port":"443"})"),
     "outbounds[1].server_port: json: cannot unmarshal string into Go value of type uint16"},
    {"a port out of range", outbound(R"({"type":"vless","server_port":65536})"),
     "outbounds[1].server_port: json: cannot unmarshal number into Go value of type uint16"},
    {"a fraction for an integer", outbound(R"({"type":"vmess","alter_id":1.5})"),
     "outbounds[1].alter_id: json: cannot unmarshal number into Go value of type int"},
    {"a duration as a number", outbound(R"({"type":"urltest","interval":180})"),
     "outbounds[1].interval: json: cannot unmarshal number into Go value of type string"},
    {"a duration without a unit", outbound(R"({"type":"urltest","interval":"3"})"),
     R"(outbounds[1].interval: time: invalid duration "3")"},
    {"a boolean as a text", outbound(R"({"type":"vless","tls":{"enabled":"true"}})"),
     "outbounds[1].tls.enabled: json: cannot unmarshal string into Go value of type bool"},
    {"a string as a number", outbound(R"({"type":"vless","server":1})"),
     "outbounds[1].server: json: cannot unmarshal number into Go value of type string"},
    {"a list element of the wrong kind", outbound(R"({"type":"vless","tls":{"alpn":["h2",2]}})"),
     "outbounds[1].tls.alpn[1]: json: cannot unmarshal number into Go value of type string"},
    {"a header value as a number",
     outbound(R"({"type":"vless","transport":{"type":"ws","headers":{"Host":5}}})"),
     "outbounds[1].transport.headers.Host: json: cannot unmarshal number into Go value of type "
     "string"},
    {"an address", R"({"inbounds":[{"type":"tun","address":["172.19.0.1/33"]}]})",
     R"(inbounds[0].address[0]: netip.ParsePrefix("172.19.0.1/33"): bad prefix)"},
    {"a strategy", R"({"dns":{"strategy":"ipv5_only"}})",
     R"(dns.strategy: unknown value: "ipv5_only")"},
    {"a network", outbound(R"({"type":"vless","network":"icmp"})"),
     R"(outbounds[1].network: unknown network: "icmp")"},
    {"an object where a list stands", R"({"outbounds":{}})",
     "outbounds: json: cannot unmarshal object into Go value of type array"},
    {"a configuration that is no object", "[]",
     "json: cannot unmarshal array into Go value of type option.Options"},
};

// GoogleTest finds this overload through the type's namespace and uses it to describe the
// parameter. Without it a failure would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SingboxDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(SingboxDecoderTest, ReadsAsTheEngineReads) {
  const Case& c = GetParam();
  const auto error = decodeConfig(Json::parse(c.config));
  // No error is turned into "", which is how the table writes success. The comparison therefore
  // cannot tell an absent error from one with an empty text.
  EXPECT_EQ(error ? error->text : "", c.error);
}

// The lambda builds a test name from the row, since GoogleTest takes only letters, digits and
// underscores there. The first row, "an empty configuration", becomes an_empty_configuration_0.
INSTANTIATE_TEST_SUITE_P(Cases, SingboxDecoderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char may hold.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           // The index keeps names unique even if two descriptions become equal
                           // once their punctuation is replaced.
                           return name + "_" + std::to_string(info.index);
                         });

// Callers get the place of a fault in parts as well as in the text. The context stops at the
// object that holds the bad member, and the member's own name is kept apart from it.
TEST(SingboxDecoder, NamesWhereAndWhatForItsCallers) {
  const auto error = decodeConfig(Json::parse(
      outbound(R"({"type":"vless","tag":"a","transport":{"type":"grpc","idle_timeout":15}})")));
  // The assertion ends the test here, so the lines below never dereference an empty result.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->what, DecodeError::What::wrongKind);
  EXPECT_EQ(error->context, "outbounds[1].transport");
  EXPECT_EQ(error->member, "idle_timeout");

  // The outbound has no type of its own, though its nested transport has one. The error is about
  // the outer object: a missing type counts as unknownType, with the list's name as family and an
  // empty type.
  const auto type = decodeConfig(Json::parse(outbound(R"({"transport":{"type":"ws"}})")));
  ASSERT_TRUE(type);
  EXPECT_EQ(type->what, DecodeError::What::unknownType);
  EXPECT_EQ(type->family, "outbounds");
  EXPECT_EQ(type->type, "");
}

TEST(SingboxValues, DurationsAsGoReadsThem) {
  // Zero may stand without a unit, with or without a sign; other numbers need one. A fraction may
  // lack its leading digit, and microseconds may be spelled with u or with the micro sign.
  for (const char* text :
       {"0", "-0", "30s", "1h30m", "1.5h", ".5s", "300ms", "2us", "2\u00b5s", "+3m", "1h0m0s"}) {
    EXPECT_TRUE(isDurationText(text)) << text;
  }
  // Units are case-sensitive and there is none for days, so 1H and 1d fail. The last text is
  // well-formed but too long: Go counts a duration in 64-bit nanoseconds, which end near 2.56
  // million hours.
  for (const char* text : {"", "3", "s", "1d", "1 s", "1.s.", "3m-", "1H", "9999999999h"}) {
    EXPECT_FALSE(isDurationText(text)) << text;
  }
}

}  // namespace
}  // namespace qox::common::singbox
