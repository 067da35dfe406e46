#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A failure of writing or deleting the per-user configuration file. Text form
// "Exception: message".
class UserConfigError : public DomainError {
 public:
  explicit UserConfigError(std::string message) : DomainError("Exception", std::move(message)) {}
};

struct UserConfigOptions {
  // The base folder; the user's local application-data folder when none.
  std::optional<std::filesystem::path> base = std::nullopt;
  // Replaces the access list of a file or folder; the system's when none.
  std::function<void(const std::filesystem::path&, const std::string& sddl)> setDacl = nullptr;
  // Reads the current user's SID; the system's when none.
  std::function<std::string()> userSid = nullptr;
};

// Writes the engine configuration to <base>/QOX/config.json, readable only by LocalSystem and
// the current user, and gives the file's path. A file left from an earlier run is deleted
// first, so the new one is created under the folder's protected access list. When writing or
// restricting the file fails, no file is left behind.
std::filesystem::path writeUserConfig(std::string_view json, const UserConfigOptions& options = {});

// Deletes the file; a missing file is not an error.
void deleteUserConfig(const std::filesystem::path& path);

// "D:P(A;<inh>;GA;;;SY)(A;<inh>;GA;;;<sid>)" with inh "OICI" for the folder, empty for the file.
std::string userConfigSddl(const std::string& sid, bool inheritable);

}  // namespace qox::core
