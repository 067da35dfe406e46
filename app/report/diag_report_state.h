#pragma once

#include <QString>

#include <variant>

#include "app/report/diag_result.h"

namespace qox::app {

// Nothing sent yet in this screen's life.
struct DiagReportIdle {
  bool operator==(const DiagReportIdle&) const = default;
};
// A report is on its way (or a stored one is being discarded).
struct DiagReportSending {
  bool operator==(const DiagReportSending&) const = default;
};
// The service took the report; its id, which may be empty.
struct DiagReportSent {
  QString id;
  bool operator==(const DiagReportSent&) const = default;
};
// The report did not go.
struct DiagReportFailed {
  DiagRefusal refusal = DiagRefusal::unavailable;
  bool operator==(const DiagReportFailed&) const = default;
};

// Where the report screen stands.
using DiagReportState = std::variant<DiagReportIdle, DiagReportSending, DiagReportSent,
                                     DiagReportFailed>;

}  // namespace qox::app
