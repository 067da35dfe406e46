#include "tests/e2e/e2e_catalog.h"

#include <nlohmann/json.hpp>

namespace qox::testing {

using Json = nlohmann::ordered_json;

core::AppManifest e2eCatalog() {
  Json outbounds = Json::array();
  Json exits = Json::array();
  Json locations = Json::array();
  const char* places[][3] = {{"nl-ams", "Amsterdam", "NL"},
                             {"de-fra", "Frankfurt", "DE"},
                             {"fi-hel", "Helsinki", "FI"},
                             {"us-nyc", "New York", "US"}};
  int host = 10;
  for (const auto& place : places) {
    const std::string id = place[0];
    const std::string reality = id + "-reality";
    const std::string hysteria = id + "-hy2";
    outbounds.push_back({{"type", "vless"},
                         {"tag", reality},
                         {"server", "203.0.113." + std::to_string(host++)},
                         {"server_port", 443},
                         {"uuid", "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e" + std::to_string(host)},
                         {"flow", "xtls-rprx-vision"},
                         {"tls",
                          {{"enabled", true},
                           {"server_name", "www.microsoft.com"},
                           {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                           {"reality",
                            {{"enabled", true},
                             {"public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"},
                             {"short_id", "0123abcd"}}}}}});
    outbounds.push_back({{"type", "hysteria2"},
                         {"tag", hysteria},
                         {"server", "203.0.113." + std::to_string(host++)},
                         {"server_port", 8443},
                         {"password", "hy2-" + id},
                         {"obfs", {{"type", "salamander"}, {"password", "salt-" + id}}},
                         {"tls", {{"enabled", true}, {"server_name", id + ".edge.qox.test"}}}});
    exits.push_back(reality);
    exits.push_back(hysteria);
    locations.push_back({{"id", id},
                         {"name", place[1]},
                         {"countryCode", place[2]},
                         {"outboundTags", {reality, hysteria}}});
  }
  Json selector = {{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto"}}};
  for (const auto& tag : exits) selector["outbounds"].push_back(tag);
  outbounds.insert(outbounds.begin(), {selector,
                                       {{"type", "urltest"},
                                        {"tag", "auto"},
                                        {"outbounds", exits},
                                        {"url", "https://cp.qox.test/generate_204"},
                                        {"interval", "3m"}}});
  Json document = {{"schema", 3},
                   {"subscription",
                    {{"name", "Personal"},
                     {"status", "active"},
                     {"up", 0},
                     {"down", 0},
                     {"total", 107374182400},
                     {"expiresAt", 1798761600000},
                     {"resetAt", 0}}},
                   {"locations", std::move(locations)},
                   {"profile",
                    {{"singboxVersion", "1.13.2"},
                     {"singbox",
                      {{"outbounds", std::move(outbounds)},
                       {"route",
                        {{"final", "qox"},
                         {"rules",
                          {{{"domain_suffix", {".qox.test"}}, {"outbound", "auto"}},
                           {{"network", "udp"}, {"port", {443}}, {"outbound", "qox"}}}}}}}}}},
                   {"links", Json::array()},
                   {"speedTest", {{"url", "https://speed.qox.test/file"}, {"maxBytes", 10485760}}},
                   {"app", {{"minVersion", "1.3.0"}, {"updateUrl", "https://qox.test/download"}}}};
  return core::AppManifest::fromJson(document);
}

}  // namespace qox::testing
