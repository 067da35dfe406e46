/*
 * Turns the body of a traffic answer into two signed byte counts. A missing or fractional member
 * counts as 0, so {"downloadTotal":5} gives 5 down and 0 up.
 */
#include "windows_engine/clash_totals.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/runtime/format_error.h"

namespace qox::core {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t totalOr0(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return 0;
  // The parser stores non-negative integers as unsigned. Without the cap, 9223372036854775808
  // would turn negative in the cast.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kMax ? kMax : value);
  }
  return found->get<std::int64_t>();
}

}  // namespace

ClashTotals ClashTotals::fromBody(std::string_view body) {
  const Json json = Json::parse(body);
  if (!json.is_object()) throw FormatError("connections is not an object");
  return ClashTotals{totalOr0(json, "downloadTotal"), totalOr0(json, "uploadTotal")};
}

}  // namespace qox::core
