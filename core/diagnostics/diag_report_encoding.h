#pragma once

#include <QByteArray>

#include <cstddef>

#include "core/diagnostics/diag_report.h"

namespace qox::core {

// The most bytes the uncompressed JSON text of a report may have while its lists can shrink.
inline constexpr std::size_t kDiagReportByteLimit = 262144;

// The compact UTF-8 JSON text of the report (as toJson writes it), with both lists halved
// (DiagReport::_halved) until the text is at most 262,144 bytes or both lists are empty. The
// comment, app, network, state and engine records are never shortened, so a report whose
// other parts alone exceed the limit comes back without lists but whole.
QByteArray boundedDiagReportJson(const DiagReport& report);

// The request body of a report: boundedDiagReportJson in a gzip container.
QByteArray encodeDiagReport(const DiagReport& report);

}  // namespace qox::core
