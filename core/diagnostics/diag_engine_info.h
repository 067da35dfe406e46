#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/diagnostics/diag_helper_info.h"

namespace qox::core {

class ReportScrubber;

// The tunnel engine in a problem report; every member may be unknown.
struct DiagEngineInfo {
  std::optional<QString> configSha256;
  std::optional<QString> selectedTag;
  std::optional<QString> coreVersion;
  std::optional<QString> autoLeaf;
  std::optional<DiagHelperInfo> helper;  // none when the helper could not be asked

  // A copy whose texts (the four above and the helper's build) passed the scrubber's engine
  // rules; the helper's running flag and process id unchanged.
  DiagEngineInfo scrubbed(const ReportScrubber& scrubber) const;

  // {"configSha256", "selectedTag", "coreVersion", "autoLeaf", "helper"}, unknown ones null.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagEngineInfo&) const = default;
};

}  // namespace qox::core
