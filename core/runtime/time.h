#pragma once

#include <chrono>
#include <functional>

namespace qox::core {

// Every time in the client is kept at microsecond resolution.
using Duration = std::chrono::microseconds;
// An instant on the system (wall) clock; "local time" is the same instant shown in a zone.
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;
// A reading of the monotonic clock, for deadlines and elapsed time.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::microseconds>;

// A replaceable source of "now".
using Clock = std::function<WallTime()>;

inline WallTime systemNow() {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

}  // namespace qox::core
