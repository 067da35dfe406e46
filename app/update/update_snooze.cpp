/*
 * Turns a snooze into text and back, with the time passed in by the caller; later() and hides()
 * only add the write and the read, and text that does not parse hides nothing.
 */
#include "app/update/update_snooze.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "app/prefs/plain_preferences.h"
#include "core/runtime/time_format.h"

namespace qox::app {
namespace {

std::optional<std::int64_t> integerOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // Reading must stop exactly at the end, so "42x" is refused, as is a number too large for 64
  // bits.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::string UpdateSnooze::snoozeText(std::int64_t build, core::WallTime now) {
  // Build 42 at time 1000 gives "42:86401000".
  return std::to_string(build) + ":" + std::to_string(core::toEpochMillis(now) + kSnoozeMillis);
}

bool UpdateSnooze::snoozeHides(const std::optional<std::string>& text, std::int64_t build,
                               core::WallTime now) {
  if (!text) return false;
  const std::string_view value = *text;
  const auto colon = value.find(':');
  if (colon == std::string_view::npos || value.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  const auto snoozed = integerOf(value.substr(0, colon));
  const auto end = integerOf(value.substr(colon + 1));
  if (!snoozed || !end || *snoozed != build) return false;
  // Any end, however far off, compares without overflowing.
  std::int64_t left = 0;
  if (__builtin_sub_overflow(*end, core::toEpochMillis(now), &left)) return false;
  // For "42:86401000", time 1000 leaves exactly 86400000 and still hides; time 86401000 leaves 0
  // and time 999 leaves one too many, so neither hides.
  return left > 0 && left <= kSnoozeMillis;
}

QCoro::Task<> UpdateSnooze::later(std::int64_t build, core::WallTime now) {
  auto writing = _preferences.write(kKey, snoozeText(build, now));
  co_await writing;
}

QCoro::Task<bool> UpdateSnooze::hides(std::int64_t build, core::WallTime now) {
  auto reading = _preferences.read(kKey);
  const std::optional<std::string> text = co_await reading;
  co_return snoozeHides(text, build, now);
}

}  // namespace qox::app
