#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace qox::core {

// The tunnel watchdog in a problem report: the name of its last outcome.
struct DiagWatchdogInfo {
  QString lastOutcome;

  // {"lastOutcome", "coolingDownUntil": null}.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagWatchdogInfo&) const = default;
};

}  // namespace qox::core
