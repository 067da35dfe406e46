#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "helper/owned_handle.h"
#include "helper/release_verify.h"
#include "helper/update_install.h"

// The helper's private copy of a release installer in its protected updates folder: made
// afresh from the caller's open file, opened again so that nobody can change it, and checked
// against the release entry byte for byte.
namespace qox::helper {

// Replaces destination by a copy of at most size + 1 bytes of source (a longer source thus
// leaves a copy one byte too long, which checkInstaller refuses).
UpdateError copyInstaller(NativeHandle source, const std::string& destination, std::int64_t size);

// The copy opened for reading, without following a link; on Windows shared for reading only, so
// that it cannot be changed or replaced while it is held.
UpdateError openLocked(const std::string& path, OwnedHandle& file);

// The SHA-256 of at most size + 1 bytes of reader must be the entry's, over exactly size bytes.
UpdateError checkInstaller(NativeHandle reader, const platformRelease& entry);

// What the system backends do for the steps above; texts are the system's own.
namespace installerFiles {

// Deletes the file; nothing when there is no such file.
UpdateError removeFile(const std::string& path);
// Creates a new file for writing; fails when any entry of that name exists.
UpdateError createExclusive(const std::string& path, OwnedHandle& file);
UpdateError openForReading(const std::string& path, OwnedHandle& file);
// Reads up to size bytes; got is 0 at the end of the file.
UpdateError readSome(NativeHandle file, char* buffer, std::size_t size, std::size_t& got);
UpdateError writeAll(NativeHandle file, const char* data, std::size_t size);
// Closes the handle, reporting a failure of the close itself.
UpdateError closeFile(OwnedHandle& file);

}  // namespace installerFiles

}  // namespace qox::helper
