#pragma once

#include <functional>
#include <string>
#include <string_view>

// The helper's process-wide log: one line per event, the UTC date and time in front
// ("2026/12/15 21:05:11 message"), no other prefix. Lines go to standard error until a sink
// is set.
namespace qox::helper {

using LogSink = std::function<void(std::string_view line)>;

void logLine(std::string_view message);

// Sends every later line (a full line with its time and line feed) to sink; an empty sink
// restores standard error.
void setLogSink(LogSink sink);

}  // namespace qox::helper
