/*
 * Builds the shared inputs of the diagnostics tests: a scrubber for fixed secrets, a fixed point
 * in time and a report filled around that time, so expected outputs can be written as literals.
 * Apart from these, gunzip unpacks compressed output and reports a damaged container through gtest
 * expectations, so it belongs inside a running test.
 */
#include "tests/core/diagnostics/report_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qox::core::testing {

ReportScrubber reportScrubber() {
  return ReportScrubber({"kept.example"}, {kClashSecret, kDeviceId}, kSubId);
}

WallTime reportTime(std::int64_t extraMicros) {
  using namespace std::chrono;
  return WallTime{sys_days{year{2026} / 3 / 1}} + hours{9} + minutes{15} + seconds{2} +
         milliseconds{45} + microseconds{extraMicros};
}

DiagReport fullReport() {
  DiagReport report;
  report.app = {"1.3.25", 2072, "windows", "10.0.22631", "Surface", "x64"};
  report.network = {"wifi", ""};
  report.state.tunnel = "connected";
  report.state.location = "auto";
  report.state.ruDirect = true;
  report.state.excludedApps = {{"org.example", "not_installed"}};
  report.state.alwaysOn = false;
  report.state.lockdown = false;
  report.state.watchdog = {"healthy"};
  // The offsets give different precisions: -45000 microseconds takes 09:15:02.045 back to the
  // whole second, and 123 gives 09:15:02.045123, with digits below the millisecond.
  report.state.catalog = {7, reportTime(), reportTime(-45000), reportTime(123), "fresh", false};
  report.engine = {"ab12", "auto", "1.14.0", "nl-ams-1", DiagHelperInfo{true, 4242, "2072"}};
  report.comment = "it broke";
  report.events = {{reportTime(), EventLevel::warn, "watchdog: holding"}};
  report.engineLog = {"2026-03-01T09:15:02.045Z WARN dns: timeout"};
  return report;
}

QByteArray gunzip(const QByteArray& compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a bare zlib stream
  // fails.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  QByteArray out;
  int status = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate returns Z_BUF_ERROR, and
  // the check for Z_STREAM_END fails.
  while (status == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

}  // namespace qox::core::testing
