#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/time.h"

namespace qox::core {

// ISO 8601 extended form in UTC with milliseconds and a trailing Z, microseconds instead when
// they are not zero: 2026-12-14T19:13:59.123Z, 2026-12-14T19:13:59.123456Z.
std::string toIsoUtc(WallTime time);

// Milliseconds since 1970-01-01 UTC and back.
std::int64_t toEpochMillis(WallTime time);
WallTime fromEpochMillis(std::int64_t millis);

}  // namespace qox::core
