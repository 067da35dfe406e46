#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

#include "core/diagnostics/diag_catalog_info.h"
#include "core/diagnostics/diag_excluded_app.h"
#include "core/diagnostics/diag_watchdog_info.h"

namespace qox::core {

// The tunnel and the app's choices in a problem report.
struct DiagStateInfo {
  QString tunnel;
  QString location;
  bool ruDirect = false;
  std::vector<DiagExcludedApp> excludedApps;
  bool alwaysOn = false;
  bool lockdown = false;
  DiagWatchdogInfo watchdog;
  DiagCatalogInfo catalog;

  // {"tunnel", "location", "ruDirect", "excludedApps", "alwaysOn", "lockdown", "watchdog",
  //  "catalog"}.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagStateInfo&) const = default;
};

}  // namespace qox::core
