#include "helper/helper_service.h"

#include <memory>

#include "helper/helper_log.h"
#include "helper/helper_start.h"

namespace qox::helper {

ServiceExit helperService::Execute(const ControlRequests& requests, const StatusReport& report) {
  ServiceStatus status{ServiceState::startPending, false};
  report(status);
  std::unique_ptr<HelperParts> parts;
  if (PipeError error = startHelper(parts)) {
    logLine("start: " + *error);
    return {true, 1};
  }
  status = {ServiceState::running, true};
  report(status);
  for (;;) {
    const std::optional<ServiceControl> request = requests();
    if (!request) break;
    if (*request == ServiceControl::interrogate) {
      report(status);
    } else if (*request == ServiceControl::stop || *request == ServiceControl::shutdown) {
      report({ServiceState::stopPending, false});
      // It waits at most the runner's kill wait; a stop that fails changes nothing here.
      (void)parts->runner->Stop(EngineRequester::helperItself());
      parts->listener->Close();
      break;
    }
  }
  // Waits for the serving task and lets the runner go (it kills an engine still running).
  parts.reset();
  return {false, 0};
}

}  // namespace qox::helper
