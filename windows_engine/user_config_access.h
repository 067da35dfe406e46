#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qox::core {

// What the per-user configuration file needs of the operating system. Each backend only
// fetches facts and applies effects; the order of the steps lives in user_config_file.cpp.

// The user's local application-data folder: LOCALAPPDATA, else USERPROFILE\AppData\Local on
// Windows; XDG_DATA_HOME, else $HOME/.local/share elsewhere. None when neither is set.
std::optional<std::filesystem::path> defaultUserDataBase();

// The current user's SID string (S-1-22-1-<uid> for a Unix user).
std::string currentUserSid();

// Restricts a folder or file to LocalSystem and the current user as the access list says.
// POSIX: the folder must be a real folder owned by the user and becomes 0700; the file must be
// a regular file with one link owned by the user and becomes 0600.
void setAccessList(const std::filesystem::path& path, const std::string& sddl);

// Creates the file (it must not exist; links are not followed) readable only by the user,
// writes the bytes and flushes them to disk.
void writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qox::core
