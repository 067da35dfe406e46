/*
 * Checks that wall times are written as ISO 8601 text in UTC and that they convert to and from
 * milliseconds since the epoch.
 */
#include <gtest/gtest.h>

#include "core/runtime/time_format.h"

namespace qox::core {
namespace {

using namespace std::chrono;

TEST(TimeFormatTest, WritesUtcWithMillisecondsOrMicroseconds) {
  // Six decimals appear only when three would lose something: 123 ms gives .123, while 123456 us
  // gives .123456 and 1 us gives .000001.
  const WallTime base{sys_days{year{2026} / December / 14} + 19h + 13min + 59s};
  struct Case {
    WallTime time;
    const char* text;
  } cases[] = {
      {base + 123ms, "2026-12-14T19:13:59.123Z"},       {base, "2026-12-14T19:13:59.000Z"},
      {base + 123456us, "2026-12-14T19:13:59.123456Z"}, {base + 1us, "2026-12-14T19:13:59.000001Z"},
      {WallTime{}, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(toIsoUtc(c.time), c.text);
}

TEST(TimeFormatTest, ConvertsEpochMilliseconds) {
  EXPECT_EQ(toEpochMillis(fromEpochMillis(1765739639123)), 1765739639123);
  EXPECT_EQ(toIsoUtc(fromEpochMillis(0)), "1970-01-01T00:00:00.000Z");
  // This is -0.001 ms, which rounding toward zero would turn into 0.
  EXPECT_EQ(toEpochMillis(WallTime{} - 1us), -1);  // floors toward the past
}

}  // namespace
}  // namespace qox::core
