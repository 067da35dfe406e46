#pragma once

#include <memory>
#include <string>

#include "app/supervision/tunnel_watchdog.h"
#include "core/probe/control_api_port.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// The watchdog's three ways into the engine's local control API, made once over one secret and
// the port of the running configuration: the exits probe of a tag with or without a transfer
// proof (routed tag first, 5 s), the catalog route (3 s) and the outer selector's current
// choice (5 s). Each has its own HTTP client; the transfers and the route are closed when this
// goes. The functions may outlive
// it: they then answer as a failed probe would.
class WatchdogControlApi {
 public:
  WatchdogControlApi(core::Scheduler& scheduler, std::string secret, core::ControlApiPort port);
  ~WatchdogControlApi();
  WatchdogControlApi(const WatchdogControlApi&) = delete;
  WatchdogControlApi& operator=(const WatchdogControlApi&) = delete;

  // exitsProbeProvider
  TunnelWatchdog::ExitsProbe exitsProbe() const;
  // catalogRouteProvider
  TunnelWatchdog::CatalogRoute catalogRoute() const;
  // selectorNowProvider
  TunnelWatchdog::SelectorNow selectorNow() const;

 private:
  struct Parts;
  std::shared_ptr<Parts> _parts;
};

}  // namespace qox::app
