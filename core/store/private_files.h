#pragma once

#include <filesystem>
#include <optional>

#include "common/bytes.h"

// Small files only the current user may read, in a folder only the user may enter. Every
// failure throws PlatformStorageError.
namespace qox::core::private_files {

// Makes the folder (and missing parents) for the user alone (mode 0700 on Linux); an existing
// folder is left as it is.
void ensureFolder(const std::filesystem::path& folder);

// The file's bytes, or nothing when it does not exist.
std::optional<common::Bytes> read(const std::filesystem::path& file);

// Replaces the file at once: the bytes go to a new private file beside it (mode 0600, never a
// followed link), are flushed to disk and then renamed over the old one. The folder must exist.
void replace(const std::filesystem::path& file, common::ByteView data);

// Like replace, but only when no file of that name exists yet; false when one does.
bool publish(const std::filesystem::path& file, common::ByteView data);

// Deletes the file; a missing file is fine.
void remove(const std::filesystem::path& file);

}  // namespace qox::core::private_files
