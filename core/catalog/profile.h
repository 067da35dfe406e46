#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::core {

// The catalog's sing-box profile: the version it is written for and the configuration the
// tunnel profile is built from (validated and completed elsewhere). Cheap to copy.
class Profile {
 public:
  // Reads singboxVersion (string) then singbox (object); throws ManifestFormatException.
  static Profile fromJson(const nlohmann::ordered_json& json, std::string_view path = "profile");

  const std::string& singboxVersion() const noexcept { return _singboxVersion; }
  const nlohmann::ordered_json& singbox() const noexcept { return *_singbox; }

 private:
  Profile(std::string singboxVersion, std::shared_ptr<const nlohmann::ordered_json> singbox);

  std::string _singboxVersion;
  std::shared_ptr<const nlohmann::ordered_json> _singbox;
};

}  // namespace qox::core
