#pragma once

#include <filesystem>
#include <string>

// The app's own folder for downloaded releases, and its clearing. Failures throw
// PlatformStorageError.
namespace qox::core::update_folder {

// Makes the folder when it is missing and checks it; gives its path.
// Linux: $XDG_CACHE_HOME/QOX/qox-update (an absolute value only), else
// $HOME/.cache/QOX/qox-update, made 0700; it must be a real folder (no link) owned by the
// user. Not /tmp: that is shared, and the helper installs only files inside the caller's
// profile. Windows: the user's temporary folder joined with qox-update, no reparse point.
std::filesystem::path ensure();

// Deletes every entry of the folder but the one named `keep`, folders with their contents.
// Links (and Windows reparse points) are deleted as themselves, never followed or descended
// through; the folder itself must not be one. A missing folder is left alone.
void removeAllBut(const std::filesystem::path& folder, const std::string& keep);

}  // namespace qox::core::update_folder
