// Arbitrary bytes as the body of the engine's control-API /connections answer: the totals
// reader either gives two totals or fails with its format error or the JSON parser's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/format_error.h"
#include "windows_engine/clash_totals.h"

using namespace qox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const ClashTotals totals = ClashTotals::fromBody(body);
    const auto object = nlohmann::ordered_json::parse(body);
    if (!object.is_object()) std::abort();
    for (const auto& [key, value] :
         {std::pair{"downloadTotal", totals.down}, std::pair{"uploadTotal", totals.up}}) {
      const auto found = object.find(key);
      const bool integer = found != object.end() && found->is_number_integer();
      if (!integer && value != 0) std::abort();
      if (integer && found->is_number_unsigned() == false && found->get<std::int64_t>() != value) {
        std::abort();
      }
    }
  } catch (const FormatError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
