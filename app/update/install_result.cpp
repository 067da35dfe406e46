/*
 * Turns the outcome of handing an installer over into a fixed word; a value outside the
 * enumerators also reads as failed.
 */
#include "app/update/install_result.h"

namespace qox::app {

std::string_view installOutcomeName(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::started:
      return "started";
    case InstallOutcome::needsPermission:
      return "needsPermission";
    case InstallOutcome::cancelled:
      return "cancelled";
    case InstallOutcome::failed:
      break;
  }
  return "failed";
}

}  // namespace qox::app
