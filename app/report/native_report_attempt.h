#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/time.h"

namespace qox::app {

// One problem report kept in the secure store until the service has taken it: whose it is, the
// request id it is sent under, the exact bytes sent each time, when it was made, and whether the
// service refused it for good. Immutable.
struct NativeReportAttempt {
  // An attempt this old or older is no longer sent.
  static constexpr std::chrono::seconds kLifetime{29 * 24 * 60 * 60};

  std::string owner;
  std::string requestId;
  QByteArray body;
  core::WallTime createdAt{};
  bool rejected = false;

  // The stored JSON text: "owner", "requestId", "body" (standard base64 with padding),
  // "createdAt" (UTC, ISO 8601 with milliseconds) and "rejected" (the given mark, else the
  // attempt's own), in this order.
  std::string encode(std::optional<bool> rejectedMark = std::nullopt) const;
  // Reads a stored text; throws core::FormatError ("request identity" for a request id that is
  // not 32 lower-case hexadecimal digits) or core::TypeError for any other shape.
  static NativeReportAttempt decode(std::string_view text);
  // Made no later than `now` and less than 29 days before it.
  bool current(core::WallTime now) const;

  bool operator==(const NativeReportAttempt&) const = default;
};

// A fresh request id: 16 bytes of the secure random source in lower-case hexadecimal. Throws
// std::runtime_error when the source fails.
std::string nativeRequestId();

// Whether the text is 32 lower-case hexadecimal digits.
bool isNativeRequestId(std::string_view text);

}  // namespace qox::app
