#pragma once

#include <utility>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"

namespace qox::testing {

// A catalog as the service sends it around the given exits and locations: the main selector
// over "auto" and every exit, the "auto" url test over the exits, the service's route rules,
// an active subscription, and the speed test and app blocks.
inline core::AppManifest catalogDocument(nlohmann::ordered_json outbounds,
                                         const nlohmann::ordered_json& exits,
                                         nlohmann::ordered_json locations) {
  using Json = nlohmann::ordered_json;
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
