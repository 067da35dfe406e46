#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/catalog/app_info.h"
#include "core/catalog/location.h"
#include "core/catalog/profile.h"

namespace qox::core {

// The server catalog as the app uses it: locations, the sing-box profile, the release
// information, whether the service signs its refusals, and the mirror bases of a signed
// catalog. Immutable; the subscription record keeps the raw body, not this.
class AppManifest {
 public:
  // Reads a catalog document (the "catalog" object of a verified envelope, with isSigned
  // true, or a whole unsigned manifest) and checks its shape field by field; throws
  // ManifestFormatException at the first mismatch. "sources" is read only when isSigned.
  static AppManifest fromJson(const nlohmann::ordered_json& json, bool isSigned = false);

  const std::vector<Location>& locations() const noexcept { return _locations; }
  const Profile& profile() const noexcept { return _profile; }
  const AppInfo& app() const noexcept { return _app; }
  // The service signs its 403 refusals.
  bool signedRefusals() const noexcept { return _signedRefusals; }
  // The service signs its 404 answers.
  bool signedNotFound() const noexcept { return _signedNotFound; }
  // At most 8 distinct mirror base URLs, in document order; empty for an unsigned catalog.
  const std::vector<std::string>& sources() const noexcept { return _sources; }

 private:
  AppManifest(std::vector<Location> locations, Profile profile, AppInfo app, bool signedRefusals,
              bool signedNotFound, std::vector<std::string> sources);
  static AppManifest read(const nlohmann::ordered_json& json, bool isSigned);

  std::vector<Location> _locations;
  Profile _profile;
  AppInfo _app;
  bool _signedRefusals;
  bool _signedNotFound;
  std::vector<std::string> _sources;
};

}  // namespace qox::core
