/*
 * Builds the probes and the route switch over the control API once and hands them out as three
 * coroutine functions. Each function shares ownership of the same parts, so it can still be called
 * after the object that made it is gone. The destructor marks the parts closed, and calls that
 * start later return an empty or negative answer without touching the network.
 */
#include "app/supervision/watchdog_control_api.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/probe/bounded_http_transfer.h"
#include "core/probe/clash_catalog_route.h"
#include "core/probe/clash_exits_probe.h"
#include "core/probe/health_target.h"
#include "core/probe/path_health_probe.h"

namespace qox::app {

namespace {
constexpr core::Duration kProbeTimeout = std::chrono::seconds(5);
constexpr core::Duration kRouteTimeout = std::chrono::seconds(3);
}  // namespace

// Members are built in declaration order, so the exits probe exists before the two health probes
// that receive it.
struct WatchdogControlApi::Parts {
  Parts(core::Scheduler& scheduler, const std::string& secret, const core::ControlApiPort& port)
      : transfer(scheduler),
        exits(scheduler, port, secret, kProbeTimeout, true),
        withTransfer(exits, core::defaultHealthTargets(), transferFunction(),
                     core::defaultHealthTargets(), core::PathHealthBudget{}, scheduler.clock()),
        withoutTransfer(exits, core::defaultHealthTargets(), transferFunction(), {},
                        core::PathHealthBudget{}, scheduler.clock()),
        route(scheduler, port, secret, kRouteTimeout),
        selector(scheduler, port, secret, kProbeTimeout, false) {}

  core::PathHealthProbe::Transfer transferFunction() {
    // Captures the raw this pointer, so Parts must stay at one address; it is held by shared_ptr
    // and not moved.
    return [this](core::HealthTarget target, core::PathHealthBudget budget) {
      return transfer.call(std::move(target), budget);
    };
  }

  core::BoundedHttpTransfer transfer;
  core::ClashExitsProbe exits;
  core::PathHealthProbe withTransfer;
  core::PathHealthProbe withoutTransfer;
  core::ClashCatalogRoute route;
  core::ClashExitsProbe selector;
  bool closed = false;
};

WatchdogControlApi::WatchdogControlApi(core::Scheduler& scheduler, std::string secret,
                                       core::ControlApiPort port)
    : _parts(std::make_shared<Parts>(scheduler, secret, port)) {}

WatchdogControlApi::~WatchdogControlApi() {
  // Set before the clients close, so a new call stops at its check. The parts themselves live
  // until the last function or running call lets go.
  _parts->closed = true;
  _parts->transfer.close();
  _parts->route.close();
}

TunnelWatchdog::ExitsProbe WatchdogControlApi::exitsProbe() const {
  return [parts = _parts](std::string tag, bool transfer) -> QCoro::Task<core::PathHealthReport> {
    // The capture belongs to the lambda object, which may be destroyed while the coroutine is
    // suspended; this copy lives in the coroutine frame and keeps the parts alive.
    auto keep = parts;
    if (keep->closed) co_return core::PathHealthReport{};
    auto& probe = transfer ? keep->withTransfer : keep->withoutTransfer;
    const core::PathHealthReport report = co_await probe.check(std::move(tag));
    co_return report;
  };
}

TunnelWatchdog::CatalogRoute WatchdogControlApi::catalogRoute() const {
  return [parts = _parts](bool direct) -> QCoro::Task<bool> {
    auto keep = parts;
    if (keep->closed) co_return false;
    const bool moved = co_await keep->route.use(direct);
    co_return moved;
  };
}

TunnelWatchdog::SelectorNow WatchdogControlApi::selectorNow() const {
  return [parts = _parts]() -> QCoro::Task<std::optional<std::string>> {
    auto keep = parts;
    if (keep->closed) co_return std::nullopt;
    const std::optional<std::string> choice = co_await keep->selector.selectedBeside();
    co_return choice;
  };
}

}  // namespace qox::app
