// One connect attempt's configuration: ProfileBuilder::build of a catalog with 120 exits and the
// Russian list on, then the digest of its text, against the same build with the list copied
// into the object and written out whole.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/catalog/app_manifest.h"
#include "core/engine/profile_digest.h"
#include "core/profile/profile_builder.h"
#include "tests/support/catalog_document.h"

namespace {

using Json = nlohmann::ordered_json;

// Built on the first call and kept for the whole run, so later builds read the same manifest. 60
// locations with two exits each give the 120 exits.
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
        // True for side "b" of locations 0, 15, 30 and 45, so 4 exits are hysteria2 and 116 are
        // vless.
        const bool backup = i % 15 == 0 && side[0] == 'b';
        Json exit = {{"type", backup ? "hysteria2" : "vless"},
                     {"tag", tag},
                     {"server", "203.0.113." + std::to_string(i % 250)},
                     {"server_port", 443}};
        // The offset keeps the last UUID group at twelve digits: i = 7 gives 100000000007. Both
        // vless exits of a location share the value, as it depends on i alone.
        if (!backup) exit["uuid"] = "6f1c3e2a-0b9d-4c1e-9f7a-" + std::to_string(100000000000 + i);
        exit["tls"] = {{"enabled", true},
                       {"server_name", "edge" + n + ".qox.test"},
                       {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}};
        outbounds.push_back(std::move(exit));
        // Each tag goes into the full exit list and into its location's list, and must equal the
        // outbound's "tag" for the references to resolve.
        exits.push_back(tag);
        tags.push_back(tag);
      }
      locations.push_back({{"id", "loc-" + n},
                           {"name", "Location " + n},
                           {"countryCode", "NL"},
                           {"outboundTags", std::move(tags)}});
    }
    return qox::testing::catalogDocument(std::move(outbounds), exits, std::move(locations));
  }();
  return built;
}

// Both benchmarks time this same call, so they differ only in how the result becomes text.
qox::core::BuiltProfile buildOnce() {
  return qox::core::ProfileBuilder().build(manifest(), {"198.51.100.7/32", "198.51.100.8/32"},
                                           "0123456789abcdefABCDEF0123456789", {}, std::nullopt,
                                           true);
}

void BM_BuildAndDigest(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Held by value, because the built profile is a temporary that ends with this statement.
    const std::string text = buildOnce().text();
    auto digest = qox::core::profileDigest(text);
    benchmark::DoNotOptimize(digest);
    bytes = text.size();
  }
  // Set after the loop, outside the timing; a plain counter, so it shows one text's size, not a
  // sum over iterations.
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

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
