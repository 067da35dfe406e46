#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/owned_handle.h"

// Files a caller names, confined to the caller's own profile: the path must be absolute and
// clean, its folder's links are resolved and the result must lie inside the resolved profile;
// the file is opened from the profile down without following any link (nothing outside the
// profile is ever opened, whatever is swapped meanwhile; a pipe is never waited for), the
// opened file's own path is checked against the profile again, and it must be a regular file
// owned by the caller. Nothing is opened a second time by name.
namespace qox::helper {

// Kinds of caller-named files; the kind is the first word of the texts naming it.
inline constexpr std::string_view configKind = "config";
inline constexpr std::string_view installerKind = "installer";

// The largest configuration read (4 MiB).
inline constexpr std::uint64_t maxConfigSize = 4194304;

// A path inside a caller's profile, and that profile with its links resolved.
struct ConfinedPath {
  std::string path;
  std::string profile;
};

// The confined path of path (its folder's links resolved, its last part kept as written).
CallerError resolveInProfile(std::string_view kind, std::string_view path, const peer& caller,
                             ConfinedPath& out);

// The SIDs accepted as owners of the caller's files, the caller's first; an elevated caller's
// files may also belong to the administrators (Linux: root).
std::vector<std::string> allowedOwners(const peer& caller);

// Opens the confined file for reading and checks it; gives the open file and its size.
CallerError openOwnedRegularFile(std::string_view kind, const ConfinedPath& path,
                                 const std::vector<std::string>& owners, OwnedHandle& file,
                                 std::uint64_t& size);

// The open file must be a regular file owned by one of owners; gives its size.
CallerError checkOwnedRegularFile(std::string_view kind, NativeHandle file,
                                  const std::vector<std::string>& owners, std::uint64_t& size);

// The whole content of a "config" file of at most maxConfigSize bytes.
CallerError readOwnedRegularFile(const ConfinedPath& path, const std::vector<std::string>& owners,
                                 std::string& content);

// What the system backends fetch for the checks above.
namespace confinement {

// The path with every symbolic link resolved; every part must exist.
CallerError resolveLinks(std::string_view path, std::string& resolved);
// Opens the existing file at path, which lies inside folder (both as resolveLinks gives
// them), for reading: no link from folder down is followed, the last part included, so no
// name swapped for a link on the way can lead the open outside the folder; and without waiting
// (a pipe or device that would block fails or opens at once). Linux: a walk from the folder
// one component at a time with O_NOFOLLOW; Windows: every folder on the way opened as itself
// and held, unshared for deletion (so it cannot be renamed or replaced), until the file is
// open.
CallerError openBeneath(std::string_view folder, std::string_view path, OwnedHandle& file);
// The path the system gives for the open file itself.
CallerError finalPath(NativeHandle file, std::string& path);

struct FileFacts {
  bool diskFile = false;         // Windows: FILE_TYPE_DISK; Linux: a regular file or a folder
  bool directoryOrLink = false;  // also anything else that is not a regular file
  std::uint64_t size = 0;
};
bool isDiskFile(NativeHandle file);
CallerError fileFacts(NativeHandle file, FileFacts& facts);
// The owner's SID as text.
CallerError fileOwner(NativeHandle file, std::string& sid);
// The SID of the administrators (Windows: BUILTIN\Administrators; Linux: root), or empty.
std::string administratorsSid();
// Reads until the end of the file or until limit bytes were read.
CallerError readAtMost(NativeHandle file, std::uint64_t limit, std::string& content);

}  // namespace confinement

}  // namespace qox::helper
