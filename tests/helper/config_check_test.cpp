/*
 * Tests checkConfig in two ways. A table pairs configurations with the exact refusal each must
 * get, and one parameterised test runs every row; small builders supply the JSON around the part
 * under test. A second test makes its own configurations: it walks the singbox tables from the
 * top, puts one path-naming member at a time where the tables define it, and requires a refusal.
 * Checking the same configuration without that member shows whether the member was the cause. The
 * last test calls the nested readers directly with text that checkConfig would not hand them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/singbox/singbox_options.h"
#include "helper/config_check.h"

namespace qox::helper {
namespace {

// Wraps from the inside out: nestedObjects(2) gives {"a":{"a":1}}, and zero levels give innermost
// alone. The innermost value therefore lies exactly levels steps below the outermost object.
std::string nestedObjects(int levels, const std::string& innermost = "1") {
  std::string text = innermost;
  for (int i = 0; i < levels; ++i) text = "{\"a\":" + text + "}";
  return text;
}

// The outermost list is level 0, so nestedLists(17) ends 16 levels below route.rules and is
// accepted, while nestedLists(18) ends at 17 and is refused. Under log.level two objects come on
// top: 9998 lists make 10000 levels for the reader, and 9999 make 10001, one too many.
std::string nestedLists(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The argument is pasted in as raw JSON and need not be a list, or even complete: the rows pass
// objects, lists and 4 MiB of open brackets.
std::string withRules(const std::string& rules) { return R"({"route":{"rules":)" + rules + "}}"; }

// The value brings its own quotes, so that rows can also try a controller that is a number or
// null.
std::string withController(const std::string& value) {
  return R"({"experimental":{"clash_api":{"external_controller":)" + value + "}}}";
}

std::string withOutboundType(const std::string& type) {
  return R"({"outbounds":[{"type":)" + type + "}]}";
}

// Repeats whole strings, because a letter such as é takes two bytes in UTF-8 and does not fit
// std::string(n, c). Seventy of them are 140 bytes; a cut to 64 characters leaves 128 bytes, while
// a cut to 64 bytes would leave 32 letters.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Raw JSON again, so a row can send escapes for the reader to decode, or a byte such as 0xff that
// is not valid UTF-8.
std::string withInboundType(const std::string& type) {
  return R"({"inbounds":[{"type":)" + type + "}]}";
}

// Gives the whole message, since the rows compare complete strings. The nested readers called in
// the last test return the same prefix.
std::string rejected(const std::string& text) { return "config rejected: " + text; }

// 4194304 bytes. A reader that recursed once for each bracket would go about four million calls
// deep on such text, so these rows also show that it ends in an ordinary refusal.
constexpr std::size_t fourMiB = 4 * 1024 * 1024;

// A configuration as the app builds it: every section the rules look into.
const char* const appConfig = R"({
  "log": {"level": "warn", "timestamp": true, "disabled": false},
  "dns": {
    "servers": [
      {"type": "https", "tag": "remote", "server": "1.1.1.1", "detour": "qox"},
      {"type": "udp", "tag": "direct", "server": "1.1.1.1", "detour": "qox-direct"}
    ],
    "rules": [{"outbound": "any", "server": "direct"}],
    "final": "remote"
  },
  "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                "auto_route": true, "strict_route": true, "stack": "mixed"}],
  "outbounds": [
    {"type": "direct", "tag": "qox-direct"},
    {"type": "vless", "tag": "nl-1", "server": "nl.example", "server_port": 443,
     "uuid": "00000000-0000-4000-8000-000000000000",
     "tls": {"enabled": true, "server_name": "nl.example",
             "utls": {"enabled": true, "fingerprint": "chrome"}},
     "transport": {"type": "ws", "path": "/ws", "headers": {"Host": "nl.example"}}},
    {"type": "urltest", "tag": "auto", "outbounds": ["nl-1"]},
    {"type": "selector", "tag": "qox", "outbounds": ["auto", "nl-1"], "default": "auto"}
  ],
  "route": {
    "rule_set": [{"type": "inline", "tag": "qox-ru-ips", "rules": [{"ip_cidr": ["5.8.0.0/16"]}]}],
    "rules": [{"action": "sniff"}, {"rule_set": "qox-ru-ips", "outbound": "qox-direct"},
              {"type": "logical", "mode": "or", "rules": [{"port": [53]}, {"protocol": "dns"}],
               "action": "hijack-dns"}],
    "final": "qox", "auto_detect_interface": true
  },
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "s"}}
})";

struct Case {
  // Printed on failure and used in the test's name, where characters other than letters and digits
  // become underscores.
  const char* name;
  // Kept as text, because many rows are about things a parsed value has lost: repeated members,
  // escapes, broken syntax and stray bytes.
  std::string config;
  std::string refusal;  // "" when the configuration is accepted
};

const Case kCases[] = {
    // Accepted.
    {"empty object", "{}", ""},
    {"white space around the object", " \r\n\t{ } \n", ""},
    {"the app's configuration", appConfig, ""},
    {"null lists count as empty",
     R"({"outbounds":null,"inbounds":null,"route":{"rule_set":null},"dns":{"servers":null}})", ""},
    {"a name written with escapes is the name it stands for", R"({"\u006cog":{}})", ""},
    {"an HTTP path without the _path ending",
     R"({"outbounds":[{"type":"vless","tag":"a","transport":{"type":"ws","path":"/"}}]})", ""},
    {"one tag in each outbound",
     R"({"outbounds":[{"type":"direct","tag":"a"},{"type":"direct","tag":"b"}]})", ""},
    {"value 16 levels below route.rules", withRules(nestedObjects(16)), ""},
    {"list 16 levels below route.rules", withRules(nestedLists(17)), ""},
    {"nesting up to the reader's depth limit", R"({"log":{"level":)" + nestedLists(9998) + "}}",
     ""},
    {"controller on 127.0.0.1", withController(R"("127.0.0.1:9090")"), ""},
    {"controller on [::1]", withController(R"("[::1]:9090")"), ""},
    {"controller anywhere in 127/8", withController(R"("127.200.3.4:1")"), ""},
    {"controller on IPv4-mapped loopback", withController(R"("[::ffff:127.0.0.1]:9090")"), ""},
    {"controller port digits are not checked", withController(R"("127.0.0.1:x")"), ""},
    // Found by fuzzing: a number beyond a double's range is left to the field that reads it.
    {"a number beyond a double's range", R"({"route":{"final":"a","rules":[{"port":1e04923644}]}})",
     ""},
    {"the route members the app writes",
     R"({"route":{"final":"a","rules":[],"rule_set":[],"default_domain_resolver":"d",)"
     R"("auto_detect_interface":true}})",
     ""},

    // Not an object.
    {"a list", "[]", rejected("config is not an object")},
    {"a string", R"("x")", rejected("config is not an object")},
    {"nothing", "", rejected("config is not an object")},
    {"an object followed by text", "{} x", rejected("config is not an object")},
    {"two objects", "{}{}", rejected("config is not an object")},
    {"a trailing comma", R"({"log":{},})", rejected("config is not an object")},
    {"a missing colon", R"({"log" {}})", rejected("config is not an object")},
    {"a broken literal", R"({"x":tru})", rejected("config is not an object")},
    {"a control character in a string", "{\"x\":\"a\tb\"}", rejected("config is not an object")},
    {"a bad escape", R"({"x":"\q"})", rejected("config is not an object")},
    {"an unterminated object", R"({"x":1)", rejected("config is not an object")},
    {"a number with a leading zero", R"({"x":01})", rejected("config is not an object")},
    {"4 MiB of brackets", std::string(fourMiB, '['), rejected("config is not an object")},
    {"4 MiB of brackets inside a member", R"({"x":)" + std::string(fourMiB, '['),
     rejected("config is not an object")},
    {"4 MiB of brackets inside route.rules", withRules(std::string(fourMiB, '[')),
     rejected("config is not an object")},
    {"4 MiB of nested objects inside dns",
     R"({"dns":)" +
         [] {
           // Opens objects and closes none. Each step adds five bytes, so the loop stops after
           // 838861 steps, at 4194305 bytes.
           std::string s;
           while (s.size() < fourMiB) s += R"({"a":)";
           return s;
         }(),
     rejected("config is not an object")},
    {"one level past the reader's depth limit", R"({"log":{"level":)" + nestedLists(9999) + "}}",
     rejected("config is not an object")},
    {"null route", R"({"route":null})", rejected("route is not an object")},
    {"null log", R"({"log":null})", rejected("log is not an object")},
    {"null experimental", R"({"experimental":null})", rejected("experimental is not an object")},
    {"null dns", R"({"dns":null})", rejected("dns is not an object")},
    {"an outbound that is not an object", R"({"outbounds":[1]})",
     rejected("outbounds is not an object")},

    // Strict names.
    {"capitalised top-level name", R"({"Log":{}})", rejected("Log is not a lowercase key")},
    {"escaped capital", R"({"\u004cog":{}})", rejected("Log is not a lowercase key")},
    {"empty name", R"({"":1})", rejected(" is not a lowercase key")},
    {"hyphen in a name", R"({"route":{"rule-set":[]}})",
     rejected("route.rule-set is not a lowercase key")},
    {"name checked before a later syntax error", R"({"Log":{}, x)",
     rejected("Log is not a lowercase key")},
    {"capitalised name in an outbound", R"({"outbounds":[{"Type":"direct"}]})",
     rejected("outbounds.Type is not a lowercase key")},
    {"log twice", R"({"log":{},"log":{}})", rejected("log is duplicated")},
    {"log twice, once escaped", R"({"log":{},"\u006cog":{}})", rejected("log is duplicated")},
    {"repeated member in a dns server", R"({"dns":{"servers":[{"type":"udp","type":"udp"}]}})",
     rejected("dns.servers.type is duplicated")},

    // Denied top-level sections, in the table's order whatever the text's order.
    {"services and ntp", R"({"ntp":{},"services":[]})", rejected("services is not allowed")},
    {"ntp", R"({"ntp":{}})", rejected("ntp is not allowed")},
    {"certificate", R"({"certificate":{}})", rejected("certificate is not allowed")},
    {"certificate_providers", R"({"certificate_providers":[]})",
     rejected("certificate_providers is not allowed")},
    {"http_clients", R"({"http_clients":[]})", rejected("http_clients is not allowed")},
    {"endpoints", R"({"endpoints":[]})", rejected("endpoints is not allowed")},
    {"network_namespaces", R"({"network_namespaces":[]})",
     rejected("network_namespaces is not allowed")},
    {"denied section before a bad outbound", R"({"outbounds":[{"type":"tor"}],"ntp":{}})",
     rejected("ntp is not allowed")},

    // Outbounds.
    {"outbounds as an object", R"({"outbounds":{}})",
     rejected("outbounds is not a list of objects")},
    {"outbounds as a string", R"({"outbounds":"x"})",
     rejected("outbounds is not a list of objects")},
    {"tor outbound", withOutboundType(R"("tor")"),
     rejected(R"(outbound type "tor" is not allowed)")},
    {"ssh outbound", withOutboundType(R"("ssh")"),
     rejected(R"(outbound type "ssh" is not allowed)")},
    {"types are checked before names",
     R"({"outbounds":[{"type":"direct","tls":{"certificate_path":"x"}},{"type":"ssh"}]})",
     rejected(R"(outbound type "ssh" is not allowed)")},
    {"Certificate_Path in tls",
     R"({"outbounds":[{"type":"vless","tls":{"Certificate_Path":"x"}}]})",
     rejected("outbounds.certificate_path is not allowed")},
    {"plugin", R"({"outbounds":[{"type":"shadowsocks","plugin":"obfs"}]})",
     rejected("outbounds.plugin is not allowed")},
    {"PLUGIN_OPTS", R"({"outbounds":[{"type":"shadowsocks","x":{"PLUGIN_OPTS":""}}]})",
     rejected("outbounds.plugin_opts is not allowed")},
    {"netns in an outbound", R"({"outbounds":[{"type":"direct","netns":"../../etc/shadow"}]})",
     rejected("outbounds.netns is not allowed")},
    {"netns nested in an outbound", R"({"outbounds":[{"type":"vless","x":[{"netns":"/x"}]}]})",
     rejected("outbounds.netns is not allowed")},
    {"netns in another case", R"({"outbounds":[{"type":"direct","x":{"NetNS":"a"}}]})",
     rejected("outbounds.netns is not allowed")},
    {"plugin written with escapes", R"({"outbounds":[{"\u0070lugin":""}]})",
     rejected("outbounds.plugin is not allowed")},
    {"plugin_opts with a long s, as the engine's reader folds it",
     R"({"outbounds":[{"type":"shadowsocks","x":{"plugin_opt\u017f":""}}]})",
     rejected("outbounds.plugin_opts is not allowed")},
    {"plugin with a dotted capital I", R"({"outbounds":[{"x":{"plug\u0130n":""}}]})",
     rejected("outbounds.plugin is not allowed")},
    {"key and key with a Kelvin sign", R"({"outbounds":[{"x":{"key":1,"\u212aey":2}}]})",
     rejected("outbounds.key is duplicated")},
    {"a _path name inside a list inside an outbound", R"({"outbounds":[{"x":[{"a_path":1}]}]})",
     rejected("outbounds.a_path is not allowed")},
    {"tag and TAG in one nested object", R"({"outbounds":[{"tls":{"tag":1,"TAG":2}}]})",
     rejected("outbounds.tag is duplicated")},
    {"a repeated long name is cut to 64 characters",
     R"({"outbounds":[{"x":{")" + std::string(70, 'n') + R"(":1,")" + std::string(70, 'N') +
         R"(":2}}]})",
     rejected("outbounds." + std::string(64, 'n') + " is duplicated")},
    {"the cut counts characters, not bytes",
     R"({"outbounds":[{"x":{")" + repeat("é", 70) + R"(":1,")" + repeat("é", 70) + R"(":2}}]})",
     rejected("outbounds." + repeat("é", 64) + " is duplicated")},

    // Route.
    {"rule_set as an object", R"({"route":{"rule_set":{}}})",
     rejected("route.rule_set is not a list of objects")},
    {"remote rule set", R"({"route":{"rule_set":[{"type":"remote","url":"https://x"}]}})",
     rejected("route.rule_set must be inline")},
    {"rule set without type", R"({"route":{"rule_set":[{"tag":"x"}]}})",
     rejected("route.rule_set must be inline")},
    {"rule set type in another case", R"({"route":{"rule_set":[{"type":"Inline"}]}})",
     rejected("route.rule_set must be inline")},
    {"route dhcp_lease_files", R"({"route":{"final":"a","dhcp_lease_files":["/etc/shadow"]}})",
     rejected("route.dhcp_lease_files is not allowed")},
    {"route geoip", R"({"route":{"geoip":{"path":"/x"}}})", rejected("route.geoip is not allowed")},
    {"route find_neighbor", R"({"route":{"find_neighbor":true}})",
     rejected("route.find_neighbor is not allowed")},
    {"route: the first name in byte order", R"({"route":{"zz":1,"geosite":{}}})",
     rejected("route.geosite is not allowed")},
    {"capitalised name deep in route.rules", withRules(R"([{"rules":[{"Port":1}]}])"),
     rejected("route.rules.rules.Port is not a lowercase key")},
    {"repeated name deep in route.rules", withRules(R"([{"x":{"a":1,"a":2}}])"),
     rejected("route.rules.x.a is duplicated")},
    {"value 17 levels below route.rules", withRules(nestedObjects(17)),
     rejected("route.rules" +
              [] {
                // The message names each member on the way down. nestedObjects(17) has seventeen
                // members called a, and the value under the last one is the first past the limit
                // of 16.
                std::string names;
                for (int i = 0; i < 17; ++i) names += ".a";
                return names;
              }() +
              " is nested too deep")},
    {"list 17 levels below route.rules", withRules(nestedLists(18)),
     rejected("route.rules is nested too deep")},
    {"lists add depth but no name",
     withRules("[[[[[[[[[[[[[[[[" + nestedObjects(1) + "]]]]]]]]]]]]]]]]"),
     rejected("route.rules.a is nested too deep")},

    // Log.
    {"log output", R"({"log":{"output":"/etc/x","level":"info"}})",
     rejected("log.output is not allowed")},
    {"log: the first name in byte order", R"({"log":{"zz":1,"output":"x"}})",
     rejected("log.output is not allowed")},

    // Experimental and the control address.
    {"experimental cache_file", R"({"experimental":{"cache_file":{"path":"x"}}})",
     rejected("experimental.cache_file is not allowed")},
    {"clash_api external_ui", R"({"experimental":{"clash_api":{"external_ui":"x"}}})",
     rejected("experimental.clash_api.external_ui is not allowed")},
    {"clash_api null", R"({"experimental":{"clash_api":null}})",
     rejected("experimental.clash_api is not an object")},
    {"controller on localhost", withController(R"("localhost:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller on every address", withController(R"("0.0.0.0:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller without a port", withController(R"("127.0.0.1")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller with an empty port", withController(R"("127.0.0.1:")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller on a bare IPv6 address", withController(R"("::1:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller on [::1] without a port", withController(R"("[::1]")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller with a zone", withController(R"("[::1%lo]:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller with a leading zero", withController(R"("127.000.0.1:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller on a link-local address", withController(R"("[fe80::1]:9090")"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller as a number", withController("9090"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},
    {"controller null", withController("null"),
     rejected("experimental.clash_api.external_controller must be a loopback address with a port")},

    // Inbounds.
    {"mixed inbound", R"({"inbounds":[{"type":"mixed","listen":"0.0.0.0"}]})",
     rejected(R"(inbound type "mixed" is not allowed)")},
    {"inbound without type", R"({"inbounds":[{"tag":"x"}]})",
     rejected(R"(inbound type "" is not allowed)")},
    {"tun inbound with platform", R"({"inbounds":[{"type":"tun","platform":{}}]})",
     rejected("inbounds.platform is not allowed")},

    // DNS.
    {"local dns server", R"({"dns":{"servers":[{"type":"local"}]}})",
     rejected(R"(dns server type "local" is not allowed)")},
    {"dns server without type", R"({"dns":{"servers":[{"tag":"x"}]}})",
     rejected(R"(dns server type "" is not allowed)")},
    {"dns server type as a number", R"({"dns":{"servers":[{"type":5}]}})",
     rejected(R"(dns server type "" is not allowed)")},
    {"dns servers as an object", R"({"dns":{"servers":{}}})",
     rejected("dns.servers is not a list of objects")},
    {"client_key_path at the top of dns", R"({"dns":{"client_key_path":"x"}})",
     rejected("dns.client_key_path is not allowed")},
    {"Client_Key_Path nested in a server",
     R"({"dns":{"servers":[{"type":"tls","tls":{"Client_Key_Path":"x"}}]}})",
     rejected("dns.client_key_path is not allowed")},
    {"capitalised name at the top of dns", R"({"dns":{"Client_Key_Path":"x"}})",
     rejected("dns.Client_Key_Path is not a lowercase key")},
    {"capitalised name at the top of a server", R"({"dns":{"servers":[{"Protect_Path":"x"}]}})",
     rejected("dns.servers.Protect_Path is not a lowercase key")},
    {"any _path name in dns", R"({"dns":{"servers":[{"type":"https","tls":{"ech_path":"x"}}]}})",
     rejected("dns.ech_path is not allowed")},
    {"plugin in dns", R"({"dns":{"rules":[{"plugin":"x"}]}})",
     rejected("dns.plugin is not allowed")},
    {"netns in a dns server", R"({"dns":{"servers":[{"type":"udp","netns":"/proc/1/ns/net"}]}})",
     rejected("dns.netns is not allowed")},
    {"NETNS nested in a dns server",
     R"({"dns":{"servers":[{"type":"tls","tls":{"x":{"NETNS":"a"}}}]}})",
     rejected("dns.netns is not allowed")},
    {"repeated name ignoring case in dns",
     R"({"dns":{"servers":[{"type":"udp","x":{"a":1,"A":1}}]}})", rejected("dns.a is duplicated")},

    // Only the members the engine defines for each object, by section and by type, less those
    // it refuses when it starts and those that name a file, a socket or a network namespace.
    {"an unknown section", R"({"whatever":{}})", rejected("whatever is not allowed")},
    {"netns in a tun inbound", R"({"inbounds":[{"type":"tun","netns":"/proc/1/ns/net"}]})",
     rejected("inbounds.netns is not allowed")},
    {"netns in another case in a tun inbound", R"({"inbounds":[{"type":"tun","NetNS":"x"}]})",
     rejected("inbounds.NetNS is not a lowercase key")},
    {"a member the engine refuses at start", R"({"inbounds":[{"type":"tun","gso":true}]})",
     rejected("inbounds.gso is not allowed")},
    {"netns in a route rule", withRules(R"([{"netns":"x"}])"),
     rejected("route.rules.netns is not allowed")},
    {"netns of the direct rule action, which defines it",
     withRules(R"([{"action":"direct","netns":"x"}])"),
     rejected("route.rules.netns is not allowed")},
    {"a member of another action", withRules(R"([{"action":"sniff","outbound":"a"}])"),
     rejected("route.rules.outbound is not allowed")},
    {"an action not every version knows", withRules(R"([{"action":"bypass"}])"),
     rejected(R"(route.rules action "bypass" is not allowed)")},
    {"a logical rule's members", withRules(R"([{"type":"logical","mode":"and","port":1}])"),
     rejected("route.rules.port is not allowed")},
    {"an unknown rule type", withRules(R"([{"type":"fancy"}])"),
     rejected(R"(route.rules type "fancy" is not allowed)")},
    {"path in an inline rule set",
     R"({"route":{"rule_set":[{"type":"inline","tag":"x","path":"/etc/shadow"}]}})",
     rejected("route.rule_set.path is not allowed")},
    {"netns in a rule of an inline rule set",
     R"({"route":{"rule_set":[{"type":"inline","tag":"x","rules":[{"netns":"x"}]}]}})",
     rejected("route.rule_set.rules.netns is not allowed")},
    {"an object-form domain resolver with a member it does not define",
     R"({"route":{"default_domain_resolver":{"server":"d","netns":"x"}}})",
     rejected("route.default_domain_resolver.netns is not allowed")},
    {"an unknown outbound type", withOutboundType(R"("fancy")"),
     rejected(R"(outbound type "fancy" is not allowed)")},
    {"an outbound type the newer versions removed", withOutboundType(R"("wireguard")"),
     rejected(R"(outbound type "wireguard" is not allowed)")},
    {"a type that is not a string", withOutboundType("5"),
     rejected(R"(outbound type "" is not allowed)")},
    {"host in a ws transport",
     R"({"outbounds":[{"type":"vless","tag":"a","transport":{"type":"ws","host":"h"}}]})",
     rejected("outbounds.transport.host is not allowed")},
    {"an unknown transport type",
     R"({"outbounds":[{"type":"vless","tag":"a","transport":{"type":"xhttp"}}]})",
     rejected(R"(outbounds.transport type "xhttp" is not allowed)")},
    {"a member of another outbound type", R"({"outbounds":[{"type":"direct","uuid":"u"}]})",
     rejected("outbounds.uuid is not allowed")},
    {"a member nested in tls", R"({"outbounds":[{"type":"vless","tls":{"enabled":true,"x":1}}]})",
     rejected("outbounds.tls.x is not allowed")},
    {"a capitalised member nested in tls",
     R"({"outbounds":[{"type":"vless","tls":{"Enabled":true}}]})",
     rejected("outbounds.tls.Enabled is not a lowercase key")},
    {"a header name is data",
     R"({"outbounds":[{"type":"vless","transport":{"type":"ws",)"
     R"("headers":{"Host":"h","X-Any":["a","b"]}}}]})",
     ""},
    {"the HTTP path of a DNS server",
     R"({"dns":{"servers":[{"type":"https","tag":"r","server":"1.1.1.1","path":"/q"}]}})", ""},
    {"a member of another DNS server type", R"({"dns":{"servers":[{"type":"udp","path":"/q"}]}})",
     rejected("dns.servers.path is not allowed")},
    {"rule sets nested past the walk's depth",
     R"({"route":{"rule_set":[{"type":"inline","tag":"x","rules":[)" +
         repeat(R"({"type":"logical","mode":"or","rules":[)", 40) + repeat("]}", 40) + "]}]}}",
     rejected("route.rule_set.rules" + repeat(".rules", 30) + " is nested too deep")},

    // How a type is quoted.
    {"quote and back-slash", withInboundType(R"("a\"b\\c")"),
     rejected(R"(inbound type "a\"b\\c" is not allowed)")},
    {"control characters", withInboundType(R"("\n\t\u0000\u001b\u007f")"),
     rejected(R"(inbound type "\n\t\x00\x1b\x7f" is not allowed)")},
    {"letters beyond ASCII as they are", withInboundType(R"("тор\u00e9 😀")"),
     rejected("inbound type \"тор\u00e9 😀\" is not allowed")},
    {"invisible characters escaped", withInboundType(R"("\u202e\u00a0\ufeff\udb40\udc01")"),
     rejected(R"(inbound type "\u202e\u00a0\ufeff\U000e0001" is not allowed)")},
    {"a lone surrogate becomes U+FFFD", withInboundType(R"("\ud800x")"),
     rejected("inbound type \"\uFFFDx\" is not allowed")},
    {"a byte that is not UTF-8 becomes U+FFFD", withInboundType("\"\xff\""),
     rejected("inbound type \"\uFFFD\" is not allowed")},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// keeps the printed parameter short, where some configurations are 4 MiB long.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ConfigCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigCheckTest, GivesTheFirstRefusal) {
  const Case& c = GetParam();
  const ConfigRefusal refusal = checkConfig(c.config);
  // An accepted configuration gives no value, which value_or turns into the "" the table uses for
  // it. Comparing the full text also catches a configuration refused for the wrong reason.
  EXPECT_EQ(refusal.value_or(""), c.refusal);
}

// Makes one test for each row, named Cases/ConfigCheckTest.GivesTheFirstRefusal/ and then the
// result of the function below. GoogleTest takes only letters, digits and underscores there and
// requires the names to differ.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cast is needed because isalnum is undefined for a negative
                             // char. As an example, "controller on [::1]" becomes
                             // "controller_on____1_".
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           // Names that differ in punctuation alone are equal by now; the row's
                           // zero-based index keeps them apart.
                           return name + "_" + std::to_string(info.index);
                         });

namespace singbox = common::singbox;
using Json = nlohmann::ordered_json;

// One member that names a file, a program, a socket or a namespace, placed where sing-box reads
// it: the configuration with it and the same without it.
struct Placement {
  // Brackets hold the type chosen for an object and, for a rule, the action after it. The label
  // serves the failure trace and the list of required places; it is not part of the text given to
  // the check.
  std::string where;  // "outbounds[vless].tls.certificate_path"
  // The bare name, since a refusal may leave out the objects between: certificate_path inside tls
  // is reported as outbounds.certificate_path.
  std::string member;
  Json with;
  // Keeps the object around the member, with its type and action where it has them, so a refusal
  // of this one is not about the member.
  Json without;
};

// Every such member of the table, reached from the top through every object, type and rule
// action that leads to it (each object once along a way, so rules inside rules end).
class Placements {
 public:
  std::vector<Placement> all() {
    // The top has nothing around it, so its wrap returns the document as it is. The empty base is
    // a JSON null: contains() is false on it, and writing a member into a copy turns that copy
    // into an object.
    walk(singbox::topShape(), {}, "", [](Json object) { return object; });
    return std::move(_found);
  }

 private:
  using Wrap = std::function<Json(Json)>;

  // Puts the value into the container the member calls for: a list gets ["/etc/shadow"], a map
  // gets {"any":"/etc/shadow"}, and other forms take the value itself.
  static Json inForm(const singbox::Kind& kind, Json value) {
    if (kind.form == singbox::Form::array) return Json::array({std::move(value)});
    if (kind.form == singbox::Form::map) return Json{{"any", std::move(value)}};
    return value;
  }

  // Goes depth first through the members one JSON object may have. base is that object with its
  // type and action already chosen, and wrap puts a finished object back into everything around
  // it, up to the top. also is a second table of members for the same object, used for rules,
  // whose action adds members beside those of the type. Path-naming members are recorded; the rest
  // go to into(), which calls back here for objects further down.
  void walk(const singbox::Shape& shape, const Json& base, const std::string& where,
            const Wrap& wrap, const singbox::Shape* also = nullptr) {
    // Stops where the tables loop, as with logical rules inside logical rules. Each nested call
    // opens a shape that was not open yet, and the tables are finite, so the walk ends. A default
    // rule inside a logical one is still reached.
    if (_open.contains(&shape)) return;
    _open.insert(&shape);
    for (const auto* each : {&shape, also}) {
      if (each == nullptr) continue;
      for (const singbox::Member& member : singbox::membersOf(*each)) {
        // The type and action are fixed in base; writing over them here would turn the object into
        // another variant.
        if (base.contains(std::string(member.name))) continue;
        const std::string at = where.empty() ? std::string(member.name)
                                             : where + "." + std::string(member.name);
        // The captures are references, which works because the closure is used up within this turn
        // of the loop: into() finishes before it, and _found keeps finished Json, not closures. A
        // wrap stored for later would refer to variables that are gone.
        const Wrap inside = [&base, &wrap, &member](Json value) {
          // Works on a copy of base, so siblings do not pile up in one object. For
          // certificate_path in the tls of a vless outbound, this makes
          // {"certificate_path":"/etc/shadow"}; the outer wraps then make
          // {"type":"vless","tls":{...}} and at last {"outbounds":[{...}]}.
          Json object = base;
          object[std::string(member.name)] = inForm(member.kind, std::move(value));
          return wrap(std::move(object));
        };
        // Members marked none or url do not count as naming a file, so they are searched for
        // members of their own. Those with another marking are recorded and not walked further.
        if (member.path != singbox::PathUse::none && member.path != singbox::PathUse::url) {
          // One string serves for files, sockets and programs alike, because the refusal expected
          // is about the member's name, not its value.
          _found.push_back({at, std::string(member.name), inside("/etc/shadow"), wrap(base)});
        } else {
          into(member.kind, at, inside);
        }
      }
    }
    // Lets the same shape be walked again under another parent. The guard stops loops along one
    // way, not repeats between ways.
    _open.erase(&shape);
  }

  // Follows a value that can hold members. What kind.ref indexes depends on the scalar: shapes for
  // a plain object, families for an object whose members depend on its type.
  void into(const singbox::Kind& kind, const std::string& where, const Wrap& wrap) {
    const auto& tables = singbox::tables();
    switch (kind.scalar) {
      case singbox::Scalar::object:
      case singbox::Scalar::stringOrObject:
      case singbox::Scalar::boolOrObject:
      case singbox::Scalar::portOrObject:
        // Where a string, bool or port could stand instead, the object form is the one walked, as
        // it alone has members. It has no type to choose, so its base starts empty.
        walk(tables.shapes[kind.ref], Json::object(), where, wrap);
        return;
      case singbox::Scalar::typed:
      case singbox::Scalar::stringOrTyped:
        typed(tables.families[kind.ref], where, wrap);
        return;
      default:
        return;
    }
  }

  // An object of each type of the family (and, for rules, of each action).
  void typed(const singbox::Family& family, const std::string& where, const Wrap& wrap) {
    const auto& tables = singbox::tables();
    for (const singbox::Variant& variant : singbox::variantsOf(family)) {
      // A type without a shape gives nothing to walk, and one marked as removed is passed over
      // too.
      if (variant.shape == singbox::kNoShape || variant.removed != singbox::kNoRemoval) continue;
      Json base = Json::object();
      // The omitted type is the one an object has when it names none, so the JSON leaves it out
      // while the label below still shows it.
      if (variant.type != family.omitted) {
        base[std::string(family.dispatch)] = std::string(variant.type);
      }
      const std::string at = where + "[" + std::string(variant.type) + "]";
      if (family.actions == singbox::kNoFamily) {
        walk(tables.shapes[variant.shape], base, at, wrap);
        continue;
      }
      // The members of a rule depend on its type and action together, so each pair gets its own
      // walk: two types with three actions would make six.
      const singbox::Family& actions = tables.families[family.actions];
      for (const singbox::Variant& action : singbox::variantsOf(actions)) {
        if (action.shape == singbox::kNoShape || action.removed != singbox::kNoRemoval) continue;
        // Copied so that the next action starts from the type alone. Unlike an omitted type, the
        // action is written out in each case.
        Json withAction = base;
        withAction[std::string(actions.dispatch)] = std::string(action.type);
        // Joins both tables in one walk, the type's as shape and the action's as also. This is how
        // route.rules[default][direct].netns is found, a member that comes from the action.
        walk(tables.shapes[variant.shape], withAction, at + "[" + std::string(action.type) + "]",
             wrap, &tables.shapes[action.shape]);
      }
    }
  }

  // Shapes entered and not yet left on the current way, told apart by address and not by content.
  std::set<const singbox::Shape*> _open;
  std::vector<Placement> _found;
};

// Whatever else a caller writes around it, no member that names a file, a program, a socket or
// a network namespace gets past the check, wherever sing-box would read it.
TEST(ConfigCheckPaths, EveryPathNamingMemberOfTheEngineIsRefusedWhereverItStands) {
  // The places come from the tables, so a path-naming member added there is tested with no change
  // here.
  const std::vector<Placement> placements = Placements().all();
  std::set<std::string> ownRefusals;  // where the check admits the surroundings alone
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.where);
    const ConfigRefusal refusal = checkConfig(p.with.dump());
    // Has to be an assertion that ends the test, since the lines below read *refusal.
    ASSERT_TRUE(refusal.has_value()) << p.with.dump();
    // If the surroundings are refused by themselves, the message may be about them and not the
    // member, so a refusal of some kind is all that can be asked here.
    if (checkConfig(p.without.dump())) continue;  // refused for its surroundings already
    // Looks for the end of the message, as the path ahead of the name differs between sections:
    // outbounds.certificate_path leaves out tls, while route.rules.netns is a full path.
    EXPECT_NE(refusal->find(p.member + " is not allowed"), std::string::npos) << *refusal;
    ownRefusals.insert(p.where);
  }
  // Places where the member's own refusal decides: the sections the check reads by name, and
  // the rules, which only the allow-list reads.
  for (const char* where :
       {"log.output", "experimental.clash_api.cache_file", "outbounds[direct].netns",
        "outbounds[vless].tls.certificate_path", "dns.servers[udp].protect_path",
        "route.rules[default][direct].netns",
        "route.rules[logical][route].rules[default][direct].protect_path"}) {
    // Guards against a hollow pass. If the check came to refuse the bare surroundings of these
    // places, the loop would skip them and still succeed; here that shows as a failure.
    EXPECT_TRUE(ownRefusals.contains(where)) << where;
  }
}

// The whole document is read before any section, so these texts come only from the readers
// given bytes that were never checked.
TEST(ConfigReaders, MalformedValues) {
  EXPECT_EQ(checkNestedKeys("[1,", "route.rules", 0).value_or(""),
            rejected("route.rules is malformed"));
  EXPECT_EQ(scanKeys(R"({"a":)", "dns", dnsPathKey).value_or(""), rejected("dns is malformed"));
  // The last argument is the level the value stands at. Even a plain 1 is refused at 17, one past
  // the limit of 16 seen in the table, so a scalar counts toward the depth as a list does.
  EXPECT_EQ(checkNestedKeys("1", "route.rules", 17).value_or(""),
            rejected("route.rules is nested too deep"));
}

}  // namespace
}  // namespace qox::helper
