// One connect attempt's configuration: ProfileBuilder::build of a catalog with 120 exits and the
// Russian list on, then the digest of its text, against the same build with the list copied
// into the object and written out whole.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"
#include "core/engine/profile_digest.h"
#include "core/profile/profile_builder.h"

namespace {

using Json = nlohmann::ordered_json;

const qox::core::AppManifest& manifest() {
  static const qox::core::AppManifest built = [] {
    Json outbounds = Json::array();
    Json exits = Json::array();
    Json locations = Json::array();
    for (int i = 0; i < 60; ++i) {
      const std::string n = std::to_string(i);
      Json tags = Json::array();
      for (const char* side : {"a", "b"}) {
        const std::string tag = "nl-" + n + "-" + side;
        const bool backup = i % 15 == 0 && side[0] == 'b';
        Json exit = {{"type", backup ? "hysteria2" : "vless"},
                     {"tag", tag},
                     {"server", "203.0.113." + std::to_string(i % 250)},
                     {"server_port", 443}};
        if (!backup) exit["uuid"] = "6f1c3e2a-0b9d-4c1e-9f7a-" + std::to_string(100000000000 + i);
        exit["tls"] = {{"enabled", true},
                       {"server_name", "edge" + n + ".qox.test"},
                       {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}};
        outbounds.push_back(std::move(exit));
        exits.push_back(tag);
        tags.push_back(tag);
      }
      locations.push_back({{"id", "loc-" + n},
                           {"name", "Location " + n},
                           {"countryCode", "NL"},
                           {"outboundTags", std::move(tags)}});
    }
    Json selector = {{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"auto"}}};
    for (const auto& tag : exits) selector["outbounds"].push_back(tag);
    outbounds.insert(outbounds.begin(), {selector,
                                         {{"type", "urltest"},
                                          {"tag", "auto"},
                                          {"outbounds", exits},
                                          {"url", "https://cp.qox.test/generate_204"},
                                          {"interval", "3m"}}});
    Json catalog = {{"schema", 3},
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
    return qox::core::AppManifest::fromJson(catalog);
  }();
  return built;
}

qox::core::BuiltProfile buildOnce() {
  return qox::core::ProfileBuilder().build(manifest(), {"198.51.100.7/32", "198.51.100.8/32"},
                                           "0123456789abcdefABCDEF0123456789", {}, std::nullopt,
                                           true);
}

void BM_BuildAndDigest(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = buildOnce().text();
    auto digest = qox::core::profileDigest(text);
    benchmark::DoNotOptimize(digest);
    bytes = text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BuildWholeObjectAndDigest(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = buildOnce().json().dump();
    auto digest = qox::core::profileDigest(text);
    benchmark::DoNotOptimize(digest);
  }
}

BENCHMARK(BM_BuildAndDigest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildWholeObjectAndDigest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
