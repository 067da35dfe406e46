/*
 * Writes the helper's record as a JSON object, which DiagEngineInfo::toJson nests under its own
 * "helper" key.
 */
#include "core/diagnostics/diag_helper_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagHelperInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["running"] = running;
  json["pid"] = pid;
  json["build"] = reportJsonText(build);
  return json;
}

}  // namespace qox::core
