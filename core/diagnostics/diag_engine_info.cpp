/*
 * Prepares the engine record for a report in two separate steps: one makes a copy with its texts
 * passed through the scrubber, the other writes whatever the record holds as JSON. The JSON step
 * does no scrubbing itself, so scrubbed must come first, as DiagReport::build does.
 */
#include "core/diagnostics/diag_engine_info.h"

#include "core/diagnostics/report_scrubber.h"
#include "core/diagnostics/report_text.h"

namespace qox::core {
namespace {

std::optional<QString> scrubbedText(const std::optional<QString>& text,
                                    const ReportScrubber& scrubber) {
  if (!text) return std::nullopt;
  return scrubber.scrubEngineLine(*text);
}

}  // namespace

// Starts from an empty record and fills it field by field, so a member added to the struct but not
// here is missing from reports instead of passing through unscrubbed.
DiagEngineInfo DiagEngineInfo::scrubbed(const ReportScrubber& scrubber) const {
  DiagEngineInfo copy;
  copy.configSha256 = scrubbedText(configSha256, scrubber);
  copy.selectedTag = scrubbedText(selectedTag, scrubber);
  copy.coreVersion = scrubbedText(coreVersion, scrubber);
  copy.autoLeaf = scrubbedText(autoLeaf, scrubber);
  // Without a helper record the copy has none either, and toJson writes null.
  if (helper) {
    copy.helper =
        DiagHelperInfo{helper->running, helper->pid, scrubbedText(helper->build, scrubber)};
  }
  return copy;
}

nlohmann::ordered_json DiagEngineInfo::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["configSha256"] = reportJsonText(configSha256);
  json["selectedTag"] = reportJsonText(selectedTag);
  json["coreVersion"] = reportJsonText(coreVersion);
  json["autoLeaf"] = reportJsonText(autoLeaf);
  json["helper"] = helper ? helper->toJson() : nlohmann::ordered_json();
  return json;
}

}  // namespace qox::core
