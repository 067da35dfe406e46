// The strict reader against a plain ordered_json parse of the same 256 KB catalog-shaped text.
// Target: the strict reader within twice the plain parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/catalog_document.h"
#include "core/catalog/strict_json.h"

namespace {

const std::string& document() {
  static const std::string text = qox::bench::catalogDocument(256 * 1024);
  return text;
}

void BM_PlainOrderedJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    auto json = nlohmann::ordered_json::parse(document());
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_DecodeStrictObject(benchmark::State& state) {
  for (auto _ : state) {
    auto json = qox::core::decodeStrictObject(document(), 32, 9007199254740991,
                                              qox::core::CatalogRefusal::payloadJson);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(BM_PlainOrderedJsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeStrictObject)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
