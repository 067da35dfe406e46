/*
 * Gives the exclusion statuses their report names and answers the list of excluded apps as empty.
 */
#include "app/platform/excluded_app.h"

namespace qox::app {

const char* excludedAppStatusName(ExcludedAppStatus status) {
  switch (status) {
    case ExcludedAppStatus::excluded:
      return "excluded";
    case ExcludedAppStatus::notInstalled:
      return "not_installed";
  }
  // Only a value outside the enum gets here.
  return "excluded";
}

QCoro::Task<std::vector<ExcludedApp>> readExcludedApps() { co_return std::vector<ExcludedApp>{}; }

}  // namespace qox::app
