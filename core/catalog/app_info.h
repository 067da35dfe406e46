#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// The catalog's "app" block. Only the signed release document is kept, unchanged; the update
// check verifies and reads it.
class AppInfo {
 public:
  // Checks minVersion and updateUrl (strings), then takes release (any value, optional);
  // throws ManifestFormatException.
  static AppInfo fromJson(const nlohmann::ordered_json& json, std::string_view path = "app");

  // The release document, or null when the block has none (absent or JSON null).
  const nlohmann::ordered_json* release() const noexcept { return _release.get(); }

 private:
  explicit AppInfo(std::shared_ptr<const nlohmann::ordered_json> release);

  std::shared_ptr<const nlohmann::ordered_json> _release;
};

}  // namespace qox::core
