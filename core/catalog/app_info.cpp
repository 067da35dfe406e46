/*
 * Checks the catalog's app block and copies out its release value, held by shared pointer so that
 * copies of an AppInfo share one document.
 */
#include "core/catalog/app_info.h"

#include <utility>

#include "core/catalog/manifest_fields.h"

namespace qox::core {

namespace fields = manifest_fields;

AppInfo::AppInfo(std::shared_ptr<const nlohmann::ordered_json> release)
    : _release(std::move(release)) {}

AppInfo AppInfo::fromJson(const nlohmann::ordered_json& json, std::string_view path) {
  fields::requireObject(json, path);
  // Called for the check alone: neither minVersion nor updateUrl is kept.
  fields::requiredString(json, "minVersion", path);
  fields::requiredString(json, "updateUrl", path);
  const auto* release = fields::optional(json, "release");
  if (release == nullptr || release->is_null()) return AppInfo(nullptr);
  return AppInfo(std::make_shared<const nlohmann::ordered_json>(*release));
}

}  // namespace qox::core
