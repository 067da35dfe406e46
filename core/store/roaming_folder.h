#pragma once

#include <filesystem>

namespace qox::core {

// The product's folder in the user's roaming application data, where the preferences and the
// secure store live: %APPDATA%\QOX on Windows; $XDG_CONFIG_HOME/QOX (an absolute value only),
// else $HOME/.config/QOX elsewhere. The folder may not exist yet. Throws PlatformStorageError
// when the system names no such place.
std::filesystem::path userRoamingFolder();

}  // namespace qox::core
