/*
 * Converts microsecond instants to UTC text and to and from whole milliseconds, rounding towards
 * the past so that times before 1970 stay consistent.
 */
#include "core/runtime/time_format.h"

#include <cstdio>

namespace qox::core {

std::string toIsoUtc(WallTime time) {
  using namespace std::chrono;
  // One microsecond before 1970 floors to 1969-12-31, which keeps the remainder positive:
  // 23:59:59.999999.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const auto sinceMidnight = time - day;
  const auto h = duration_cast<hours>(sinceMidnight);
  const auto m = duration_cast<minutes>(sinceMidnight - h);
  const auto s = duration_cast<seconds>(sinceMidnight - h - m);
  const auto us = (sinceMidnight - h - m - s).count();

  char buffer[48];
  const int y = static_cast<int>(ymd.year());
  const unsigned mo = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  // A remainder of 123000 microseconds prints as .123, while 123456 prints as .123456.
  if (us % 1000 == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld.%03lldZ", y, mo, d,
                  static_cast<int>(h.count()), static_cast<int>(m.count()),
                  static_cast<long long>(s.count()), static_cast<long long>(us / 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld.%06lldZ", y, mo, d,
                  static_cast<int>(h.count()), static_cast<int>(m.count()),
                  static_cast<long long>(s.count()), static_cast<long long>(us));
  }
  return buffer;
}

// Floors rather than truncates: -1 microsecond gives -1, not 0. The microseconds are lost on a
// round trip.
std::int64_t toEpochMillis(WallTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

WallTime fromEpochMillis(std::int64_t millis) {
  return WallTime{std::chrono::milliseconds{millis}};
}

}  // namespace qox::core
