/*
 * Writes the catalog record as a JSON object in which each key is present even when its value is
 * unknown.
 */
#include "core/diagnostics/diag_catalog_info.h"

#include "core/diagnostics/report_text.h"

namespace qox::core {

nlohmann::ordered_json DiagCatalogInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // A default-constructed JSON value is null. Zero is a known sequence and is written as 0.
  json["sequence"] = sequence ? nlohmann::ordered_json(*sequence) : nlohmann::ordered_json();
  json["fetchedAt"] = reportJsonTime(fetchedAt);
  json["issuedAt"] = reportJsonTime(issuedAt);
  json["expiresAt"] = reportJsonTime(expiresAt);
  json["freshness"] = reportJsonText(freshness);
  json["clockUnknown"] =
      clockUnknown ? nlohmann::ordered_json(*clockUnknown) : nlohmann::ordered_json();
  return json;
}

}  // namespace qox::core
