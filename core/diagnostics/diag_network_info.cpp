/*
 * Writes the network record as a two-key JSON object, which DiagReport::headJson places after the
 * app record.
 */
#include "core/diagnostics/diag_network_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagNetworkInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["type"] = reportJsonText(type);
  json["carrier"] = reportJsonText(carrier);
  return json;
}

}  // namespace qox::core
