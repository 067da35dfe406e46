#pragma once

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/probe/path_health_report.h"

namespace qox::app {

// Asks the engine's local control API which leaf exit a selector routes through now; none when
// it cannot tell. Never throws.
using CurrentExitProbe = std::function<QCoro::Task<std::optional<std::string>>(std::string tag)>;

// Probes the exits of a tag through the control API; with `transfer` the path is proven by
// small real transfers. Never throws on a failed probe (the report says so).
using ExitsProbe =
    std::function<QCoro::Task<core::PathHealthReport>(std::string tag, bool transfer)>;

// Nudges the automatic selector to settle on a measured exit right after a connect; its
// outcome is not observed.
using AutoSettle = std::function<QCoro::Task<>()>;

}  // namespace qox::app
