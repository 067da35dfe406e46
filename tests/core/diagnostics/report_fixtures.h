#pragma once

#include <QByteArray>
#include <QString>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/report_scrubber.h"

namespace qox::core::testing {

// The access key and the two app secrets the report tests scrub for.
inline const QString kSubId = "Key_Abc-123456";
inline const QString kClashSecret = "Q7wErTy8UiOp9AsDf0GhJkL1ZxCvBnM2";
inline const QString kDeviceId = "3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e6f";

// A scrubber for those, keeping "kept.example".
ReportScrubber reportScrubber();

// 2026-03-01T09:15:02.045Z plus the given microseconds.
WallTime reportTime(std::int64_t extraMicros = 0);

// A report with every member set: one excluded app, a helper, a catalog with all facts.
DiagReport fullReport();

// The bytes inflated from a gzip container; fails the test on a broken container.
QByteArray gunzip(const QByteArray& compressed);

// A text written as a UTF-16 literal (lone surrogates and all).
inline QString u(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace qox::core::testing
