#pragma once

#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>

namespace qox::app {

enum class ExcludedAppStatus { excluded, notInstalled };

// "excluded" or "not_installed", as the diagnostic report writes it.
const char* excludedAppStatusName(ExcludedAppStatus status);

// An app the system keeps outside the tunnel.
struct ExcludedApp {
  QString packageName;
  ExcludedAppStatus status = ExcludedAppStatus::excluded;

  friend bool operator==(const ExcludedApp&, const ExcludedApp&) = default;
};

// The apps excluded from the tunnel; this desktop excludes none.
QCoro::Task<std::vector<ExcludedApp>> readExcludedApps();

}  // namespace qox::app
