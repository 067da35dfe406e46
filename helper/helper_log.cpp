/*
 * Stamps each message with UTC time and hands the whole line to the sink, or to standard error
 * while none is set. One mutex guards both the sink and its calls.
 */
#include "helper/helper_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qox::helper {

namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

std::string timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &utc);
  return text;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = timestamp();
  line.append(message).push_back('\n');
  // Held while the sink runs, so lines never interleave; a sink must not call logLine or
  // setLogSink itself.
  const std::lock_guard lock(logMutex());
  if (logSink()) {
    logSink()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void setLogSink(LogSink sink) {
  const std::lock_guard lock(logMutex());
  logSink() = std::move(sink);
}

}  // namespace qox::helper
