/*
 * Holds the platform-independent order of steps for writing and deleting the user's configuration.
 * Values missing from the options fall back to the functions of the platform backend, and failures
 * of the folder or the deletion become UserConfigError.
 */
#include "windows_engine/user_config_file.h"

#include <system_error>

#include "windows_engine/user_config_access.h"

namespace qox::core {

std::string userConfigSddl(const std::string& sid, bool inheritable) {
  const std::string inh = inheritable ? "OICI" : "";
  return "D:P(A;" + inh + ";GA;;;SY)(A;" + inh + ";GA;;;" + sid + ")";
}

void deleteUserConfig(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw UserConfigError("could not delete " + path.string() + ": " + error.message());
  }
}

std::filesystem::path writeUserConfig(std::string_view json, const UserConfigOptions& options) {
  const auto base = options.base ? options.base : defaultUserDataBase();
  if (!base) throw UserConfigError("no folder for the user's configuration");
  const auto folder = *base / "QOX";
  const auto file = folder / "config.json";
  const auto setDacl = options.setDacl ? options.setDacl : setAccessList;
  const auto userSid = options.userSid ? options.userSid : currentUserSid;

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw UserConfigError("could not create " + folder.string() + ": " + error.message());
  // Deleting first matters because the backend only creates files that do not exist yet.
  deleteUserConfig(file);
  const std::string sid = userSid();
  // The folder is restricted before the file is created, so on Windows the new file inherits the
  // closed list from its first moment.
  setDacl(folder, userConfigSddl(sid, true));
  try {
    writeNewPrivateFile(file, json);
    setDacl(file, userConfigSddl(sid, false));
  } catch (...) {
    std::filesystem::remove(file, error);  // best effort; the first failure is what counts
    throw;
  }
  return file;
}

}  // namespace qox::core
