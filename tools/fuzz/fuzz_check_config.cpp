// Arbitrary bytes into the helper's configuration check. It must end on any input (deep nesting
// included) with nothing or a "config rejected: " text, and a configuration it accepts must be
// a JSON object to an ordinary JSON reader too. That reader refuses bytes that are not UTF-8 and
// lone surrogate escapes, which the check reads as U+FFFD like the engine does, and numbers
// beyond a double's range, which the check (like the engine's reader) leaves to the field that
// reads them; such texts are left out of that comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/utf8.h"
#include "helper/config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto refusal = qox::helper::checkConfig(text);
  if (refusal) {
    if (!refusal->starts_with("config rejected: ")) std::abort();
    return 0;
  }
  if (!qox::common::isWellFormedUtf8(qox::common::ByteView(data, size))) return 0;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return 0;
  }
  try {
    if (!nlohmann::json::parse(text).is_object()) std::abort();
  } catch (const nlohmann::json::out_of_range& e) {
    constexpr int kNumberOverflow = 406;
    if (e.id != kNumberOverflow) std::abort();
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }
  return 0;
}
