/*
 * Writes one excluded app as a two-key JSON object; DiagStateInfo::toJson collects these objects
 * into its array.
 */
#include "core/diagnostics/diag_excluded_app.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagExcludedApp::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["package"] = reportJsonText(package);
  json["status"] = reportJsonText(status);
  return json;
}

}  // namespace qox::core
