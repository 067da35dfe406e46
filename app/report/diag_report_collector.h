#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/diagnostics/diag_engine_info.h"
#include "core/diagnostics/diag_excluded_app.h"
#include "core/diagnostics/diag_report.h"
#include "core/runtime/time.h"

namespace qox::app {

class AppContainer;

// Gathers, when the user sends a problem report, what goes into it: device and network facts,
// the subscription and its catalog, the tunnel and the watchdog, the engine, the journal of
// the last 30 minutes and the engine's warning lines; prepares the report's scrubber from the
// app's own secrets and the service's hosts; and builds the report. Reads the container's
// entries at each step (watches none), one step after the other on the UI thread. Every step
// that asks another process waits at most 5 s and leaves its field empty on any failure; only
// the device facts may fail the collection.
class DiagReportCollector {
 public:
  static constexpr core::Duration kQuietLimit = std::chrono::seconds(5);

  explicit DiagReportCollector(AppContainer& container);

  // `comment` is the report screen's raw text; `manifestUrl` the stored subscription's.
  QCoro::Task<core::DiagReport> collect(QString comment, QUrl manifestUrl);

 private:
  // The step's value, or none when it fails or takes longer than 5 s.
  template <typename T>
  QCoro::Task<std::optional<T>> _quiet(QCoro::Task<T> future);
  QCoro::Task<core::DiagEngineInfo> _engineInfo();
  std::vector<std::string> _engineLog();
  QCoro::Task<std::vector<core::DiagExcludedApp>> _excludedApps();

  AppContainer& _container;
};

}  // namespace qox::app
