/*
 * Writes the tunnel state as a JSON object, nesting the records of the excluded apps, the watchdog
 * and the catalog through their own toJson. With no excluded apps the array is still written, as
 * an empty one.
 */
#include "core/diagnostics/diag_state_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagStateInfo::toJson() const {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const DiagExcludedApp& app : excludedApps) apps.push_back(app.toJson());
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["tunnel"] = reportJsonText(tunnel);
  json["location"] = reportJsonText(location);
  json["ruDirect"] = ruDirect;
  json["excludedApps"] = std::move(apps);
  json["alwaysOn"] = alwaysOn;
  json["lockdown"] = lockdown;
  json["watchdog"] = watchdog.toJson();
  json["catalog"] = catalog.toJson();
  return json;
}

}  // namespace qox::core
