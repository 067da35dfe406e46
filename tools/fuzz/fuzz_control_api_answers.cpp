// Arbitrary bytes as the engine's control-API answers other than the totals. The first byte
// picks the status, the content type (its charset decides how the body is read) and the
// reader: the version, the catalog selector's members, a delay test, or the /proxies table
// (the leaves of a tag, the leaf it routes through now, the group's current leaf, the direct
// exit and the selector listing a tag). The rest is the body. Every reader gives its value,
// nothing, or (where its comment says) the JSON parser's error, and what it gives is taken
// from the answer as documented.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/probe/clash_proxy_table.h"
#include "core/probe/control_api_answer.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::core;
using qox::fuzz::require;

namespace {

using Json = nlohmann::ordered_json;

void readProxies(const ControlApiAnswer& answer) {
  Json json;
  try {
    json = answer.json();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  for (const std::string tag : {"qox", "auto", "L"}) {
    if (const auto leaves = clash_proxies::leaves(json, tag)) {
      require(!leaves->empty() && clash_proxies::entryOf(json, tag) != nullptr);
    }
    if (const auto routed = clash_proxies::routedThrough(json, tag)) {
      const Json* entry = clash_proxies::entryOf(json, *routed);
      require(entry != nullptr && !entry->contains("all"));
    }
    if (const auto leaf = clash_proxies::currentLeaf(json, tag)) {
      const Json* entry = clash_proxies::entryOf(json, *leaf);
      require(*leaf != tag && entry != nullptr && !entry->contains("all"));
    }
    if (const Json* selector = clash_proxies::firstSelectorListing(json, tag)) {
      require(selector->is_object() && clash_proxies::typeIs(*selector, "selector"));
    }
  }
  if (const auto direct = clash_proxies::directTag(json)) {
    const Json* entry = clash_proxies::entryOf(json, *direct);
    require(entry != nullptr && clash_proxies::typeIs(*entry, "direct"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<int, 4> kStatus{200, 204, 401, 404};
  static constexpr std::array<const char*, 8> kContentType{
      "",
      "application/json",
      "application/json; charset=utf-8",
      "text/plain; charset=UTF8",
      "application/json; charset=iso-8859-1",
      "application/json; charset=\"utf-16le\"",
      "application/json; charset=shift_jis",
      "application/json; charset=nonesuch"};
  const std::uint8_t choice = data[0];
  ControlApiAnswer answer;
  answer.status = kStatus[choice % kStatus.size()];
  answer.contentType = kContentType[(choice / 4) % kContentType.size()];
  answer.body = QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  switch ((choice / 32) % 4) {
    case 0:
      if (const auto version = answeredVersion(answer)) {
        require(answer.status == 200 && !version->empty());
      }
      break;
    case 1:
      try {
        if (const auto member = firstMemberBesides(answer, "qox-direct")) {
          require(answer.status == 200 && *member != "qox-direct");
        }
      } catch (const nlohmann::json::exception&) {
        require(answer.status == 200);
      }
      break;
    case 2:
      answeredDelay(answer);
      break;
    default:
      readProxies(answer);
      break;
  }
  return 0;
}
