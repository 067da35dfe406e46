/*
 * Reads the sing-box version and configuration from a catalog's profile block. The configuration
 * is copied once into shared, constant storage, so the Profile does not depend on the source JSON,
 * and copies of the Profile share one document.
 */
#include "core/catalog/profile.h"

#include <utility>

#include "core/catalog/manifest_fields.h"

namespace qox::core {

namespace fields = manifest_fields;

Profile::Profile(std::string singboxVersion, std::shared_ptr<const nlohmann::ordered_json> singbox)
    : _singboxVersion(std::move(singboxVersion)), _singbox(std::move(singbox)) {}

Profile Profile::fromJson(const nlohmann::ordered_json& json, std::string_view path) {
  fields::requireObject(json, path);
  std::string version = fields::requiredString(json, "singboxVersion", path);
  const auto& singbox = fields::requiredObject(json, "singbox", path);
  return Profile(std::move(version), std::make_shared<const nlohmann::ordered_json>(singbox));
}

}  // namespace qox::core
