#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <variant>

namespace qox::app {

// Why the diagnostics endpoint did not take a report.
enum class DiagRefusal { unknownKey, rejected, tooOften, moving, unavailable, network };

// "unknownKey", "rejected", ...
std::string_view diagRefusalName(DiagRefusal refusal);

// The report was taken; the service's id for it (may be empty).
struct DiagSent {
  QString id;

  bool operator==(const DiagSent&) const = default;
};

// The report was not taken, with the HTTP status when one came.
struct DiagRefused {
  DiagRefusal refusal = DiagRefusal::unavailable;
  std::optional<int> status;

  bool operator==(const DiagRefused&) const = default;
};

// How a delivery of a report ended.
using DiagResult = std::variant<DiagSent, DiagRefused>;

}  // namespace qox::app
