/*
 * Builds the outbounds, exit tags and locations as three JSON arrays and passes them to
 * catalogDocument, whose result becomes the manifest. One row of the places table feeds all three
 * in the same pass, so they stay in step. The tags tie them together: a location refers to its
 * outbounds only by tag.
 */
#include "tests/e2e/e2e_catalog.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/catalog_document.h"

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
  // Shared by all outbounds and raised once for each, so every server address differs: the four
  // locations use 10 to 17.
  int host = 10;
  for (const auto& place : places) {
    const std::string id = place[0];
    const std::string reality = id + "-reality";
    const std::string hysteria = id + "-hy2";
    // Braced lists are evaluated left to right, so the uuid sees host already raised: nl-ams gets
    // server ending 10 and uuid ending 11, de-fra 12 and 13. The uuid's last group has twelve
    // digits only while host has two.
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
    // The order is Reality before hysteria2 within each place, the same as in outboundTags below.
    exits.push_back(reality);
    exits.push_back(hysteria);
    locations.push_back({{"id", id},
                         {"name", place[1]},
                         {"countryCode", place[2]},
                         {"outboundTags", {reality, hysteria}}});
  }
  return catalogDocument(std::move(outbounds), exits, std::move(locations));
}

}  // namespace qox::testing
