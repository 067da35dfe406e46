/*
 * Writes the watchdog's record as a JSON object; the second key is constant because the struct has
 * no member for it.
 */
#include "core/diagnostics/diag_watchdog_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagWatchdogInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["lastOutcome"] = reportJsonText(lastOutcome);
  json["coolingDownUntil"] = nullptr;
  return json;
}

}  // namespace qox::core
