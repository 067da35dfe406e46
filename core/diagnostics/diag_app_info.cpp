/*
 * Writes the application record as one JSON object in a fixed key order, since ordered_json keeps
 * the order of assignment; the optional key is tested last and so can only extend the object.
 */
#include "core/diagnostics/diag_app_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagAppInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["version"] = reportJsonText(version);
  json["build"] = build;
  json["platform"] = reportJsonText(platform);
  json["os"] = reportJsonText(os);
  json["device"] = reportJsonText(device);
  if (!abi.isEmpty()) json["abi"] = reportJsonText(abi);
  return json;
}

}  // namespace qox::core
