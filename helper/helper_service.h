#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// The helper as a service: the status it reports to the service manager and the order in
// which it starts and stops.
namespace qox::helper {

enum class ServiceState { stopped, startPending, running, stopPending };

enum class ServiceControl { stop, shutdown, interrogate, pause, resume, other };

struct ServiceStatus {
  ServiceState state = ServiceState::stopped;
  bool acceptsStop = false;  // Stop and Shutdown, and nothing else

  bool operator==(const ServiceStatus&) const = default;
};

// The next control request; nothing once the stream of requests has ended.
using ControlRequests = std::function<std::optional<ServiceControl>()>;
using StatusReport = std::function<void(const ServiceStatus&)>;

struct ServiceExit {
  bool serviceSpecific = false;  // the code is the service's own, not a system error
  std::uint32_t code = 0;
};

class helperService {
 public:
  // Reports StartPending, starts the helper (a failure is logged "start: ..." and ends the
  // service with its own exit code 1), reports Running and takes control requests: Interrogate
  // reports the current status again, Stop and Shutdown report StopPending, stop the engine
  // (whatever the result), close the listener, wait for the serving task and end; every other
  // request is ignored. The end of the request stream ends the service too.
  ServiceExit Execute(const ControlRequests& requests, const StatusReport& report);
};

}  // namespace qox::helper
