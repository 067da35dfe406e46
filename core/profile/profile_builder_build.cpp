/*
 * Turns an app manifest into the complete sing-box configuration. It starts from the validated
 * outbounds and route, then adds the app's own DNS, tunnel, direct outbound, leading route rules
 * and control API around them. The final tag of the validated route ties the parts together: the
 * remote resolver travels through that outbound and the catalog selector starts on it. An empty
 * list or an absent NAT64 prefix simply leaves its part out.
 */
#include <utility>

#include "core/engine/ru_direct_rule_sets.h"
#include "core/profile/profile_builder.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

Json stringList(const QStringList& list) {
  Json out = Json::array();
  for (const auto& entry : list) out.push_back(entry.toStdString());
  return out;
}

std::string nat64Text(const std::string& ipv4, const Nat64Prefix& prefix) {
  return synthesizeNat64(QString::fromStdString(ipv4), prefix).toStdString();
}

}  // namespace

// The selector this rule points to is added in build under the same non-empty test. The two have
// to stay together, or the rule would name an outbound that does not exist.
Json ProfileBuilder::catalogRule(const QStringList& catalogCidrs) {
  Json rule = Json::object();
  rule["ip_cidr"] = stringList(catalogCidrs);
  rule["network"] = "tcp";
  rule["port"] = Json::array({443});
  rule["outbound"] = kCatalogTag;
  return rule;
}

Json ProfileBuilder::catalogOutbound(const std::string& final) {
  Json outbound = Json::object();
  outbound["type"] = "selector";
  outbound["tag"] = kCatalogTag;
  outbound["outbounds"] = Json::array({final, kDirectTag});
  outbound["default"] = final;
  return outbound;
}

// Only a server written as an IPv4 literal is rewritten. A host name or an outbound without a
// server, such as a group, comes back unchanged.
Json ProfileBuilder::_behindNat64(const Json& outbound, const Nat64Prefix& prefix) {
  const auto server = outbound.is_object() ? outbound.find("server") : outbound.end();
  if (server == outbound.end() || !server->is_string()) return outbound;
  const auto& address = server->get_ref<const std::string&>();
  if (!parseIpv4(QString::fromStdString(address))) return outbound;
  Json copy = outbound;
  copy["server"] = nat64Text(address, prefix);
  return copy;
}

BuiltProfile ProfileBuilder::build(const AppManifest& manifest, const QStringList& catalogCidrs,
                                   const std::string& clashSecret,
                                   const QStringList& excludedPackages,
                                   const std::optional<Nat64Prefix>& nat64Prefix,
                                   bool ruDirect) const {
  // Validation throws ProfileRejected before anything is assembled, so no partial configuration is
  // returned.
  AcceptedProfile accepted = validate(manifest);
  const std::string final = accepted.route["final"];

  Json config = Json::object();
  config["log"] = {{"level", "warn"}};

  Json remote = Json::object();
  remote["type"] = "https";
  remote["tag"] = "dns-remote";
  remote["server"] = kPublicResolver;
  remote["detour"] = final;
  Json bootstrap = Json::object();
  bootstrap["type"] = "udp";
  bootstrap["tag"] = "dns-bootstrap";
  // This resolver has no detour, so behind NAT64 it needs a synthesized address. The remote one
  // keeps its IPv4 form because the final outbound carries its traffic.
  bootstrap["server"] = nat64Prefix ? nat64Text(kPublicResolver, *nat64Prefix) : kPublicResolver;
  Json dns = Json::object();
  dns["servers"] = Json::array({std::move(remote), std::move(bootstrap)});
  dns["final"] = "dns-remote";
  dns["strategy"] = "ipv4_only";
  config["dns"] = std::move(dns);

  Json tun = Json::object();
  tun["type"] = "tun";
  tun["tag"] = "tun-in";
  tun["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
  tun["auto_route"] = true;
  tun["strict_route"] = true;
  if (!excludedPackages.isEmpty()) tun["exclude_package"] = stringList(excludedPackages);
  config["inbounds"] = Json::array({std::move(tun)});

  Json outbounds = Json::array();
  for (auto& outbound : accepted.outbounds) {
    outbounds.push_back(nat64Prefix ? _behindNat64(outbound, *nat64Prefix) : std::move(outbound));
  }
  outbounds.push_back({{"type", "direct"}, {"tag", kDirectTag}});
  if (!catalogCidrs.isEmpty()) outbounds.push_back(catalogOutbound(final));
  config["outbounds"] = std::move(outbounds);

  // The app's rules come first; the profile's own rules follow them. The rules key keeps its
  // place when the profile had rules, so the route has one of two key orders.
  Json route = std::move(accepted.route);
  Json profileRules = route.contains("rules") ? route["rules"] : Json::array();
  // BuiltProfile splices the Russian rule sets in here.
  if (ruDirect) route["rule_set"] = nullptr;
  Json rules = Json::array();
  // The engine takes rules from the top, so sniffing has to come first: the DNS rule below matches
  // on the protocol that sniffing finds.
  rules.push_back({{"action", "sniff"}});
  rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
  if (!catalogCidrs.isEmpty()) rules.push_back(catalogRule(catalogCidrs));
  if (ruDirect) {
    rules.push_back({{"rule_set", Json::array({kRuDirectRuleSetTag})}, {"outbound", kDirectTag}});
  }
  for (auto& rule : profileRules) rules.push_back(std::move(rule));
  route["rules"] = std::move(rules);
  // Outbound server names go to the bootstrap resolver. The remote one is reached through the
  // final outbound, whose own server name may still need resolving.
  route["default_domain_resolver"] = "dns-bootstrap";
  route["auto_detect_interface"] = true;
  config["route"] = std::move(route);

  config["experimental"] = {
      {"clash_api", {{"external_controller", kControlApiListener}, {"secret", clashSecret}}}};
  return BuiltProfile(std::move(config), ruDirect);
}

}  // namespace qox::core
