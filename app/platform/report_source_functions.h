#pragma once

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::app {

// Runs a fresh connectivity check: "mobile", "wifi" or "other" ("other" when it fails).
using NetworkTypeProbe = std::function<QCoro::Task<std::string>()>;

// The engine core's version text from its control API, or none. Never throws.
using CoreVersionProbe = std::function<QCoro::Task<std::optional<std::string>>()>;

}  // namespace qox::app
