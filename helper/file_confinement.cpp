/*
 * Takes a path named by a caller to an open, checked file or its bytes. resolveInProfile must run
 * first, because the later steps compare against the resolved profile it puts in ConfinedPath;
 * readOwnedRegularFile then builds on openOwnedRegularFile. Once the file is open, its checks ask
 * the handle, not the name. The CallerError functions return nullopt on success and set their
 * outputs only then.
 */
#include "helper/file_confinement.h"

#include <algorithm>

#include "helper/caller_path.h"

namespace qox::helper {

using namespace confinement;

CallerError resolveInProfile(std::string_view kind, std::string_view path, const peer& caller,
                             ConfinedPath& out) {
  const std::string k(kind);
  if (!isAbsoluteClean(path)) return k + " path must be absolute and clean";
  if (caller.home.empty() || caller.sid.empty()) return k + " path has no owning profile";
  std::string profile;
  if (CallerError error = resolveLinks(cleanPath(caller.home), profile)) {
    return "resolve profile directory: " + *error;
  }
  std::string folder;
  // Only the folder is resolved, so a link as the last part stays a link for the open to meet.
  // With /home/a/l linked to /etc, /home/a/l/x becomes /etc/x and fails the profile check below.
  if (CallerError error = resolveLinks(parentOf(path), folder)) {
    return k + " path must be a regular file: " + *error;
  }
  std::string candidate = joinPath(folder, lastPartOf(path));
  if (!withinDir(candidate, profile)) return k + " path must be inside " + profile;
  out = ConfinedPath{std::move(candidate), std::move(profile)};
  return std::nullopt;
}

std::vector<std::string> allowedOwners(const peer& caller) {
  std::vector<std::string> owners{caller.sid};
  if (caller.elevated) {
    std::string administrators = administratorsSid();
    // An elevated caller may itself be the administrators' SID (root on Linux), which is then
    // listed once.
    if (!administrators.empty() && administrators != caller.sid) {
      owners.push_back(std::move(administrators));
    }
  }
  return owners;
}

CallerError openOwnedRegularFile(std::string_view kind, const ConfinedPath& path,
                                 const std::vector<std::string>& owners, OwnedHandle& file,
                                 std::uint64_t& size) {
  const std::string k(kind);
  // The Linux open takes a C string, which would end at the NUL and name another file than the one
  // checked.
  if (path.path.find('\0') != std::string::npos) {
    return k + " path: the path holds a NUL character";
  }
  OwnedHandle opened;
  if (CallerError error = openBeneath(path.profile, path.path, opened)) {
    return k + " path must be a regular file: " + *error;
  }
  // The open followed no link from the profile down; the opened file's own path must still
  // lie inside the profile all the same.
  std::string actual;
  if (CallerError error = finalPath(opened.get(), actual)) return k + " path: " + *error;
  if (!withinDir(actual, path.profile)) return k + " path must be inside " + path.profile;
  std::uint64_t checked = 0;
  if (CallerError error = checkOwnedRegularFile(kind, opened.get(), owners, checked)) return error;
  file = std::move(opened);
  size = checked;
  return std::nullopt;
}

CallerError checkOwnedRegularFile(std::string_view kind, NativeHandle file,
                                  const std::vector<std::string>& owners, std::uint64_t& size) {
  const std::string k(kind);
  // Asked before fileFacts, because on Windows that sets diskFile without looking at the handle's
  // type.
  if (!isDiskFile(file)) return k + " path must be a regular file";
  FileFacts facts;
  if (CallerError error = fileFacts(file, facts)) return k + " path: " + *error;
  if (facts.directoryOrLink) return k + " path must be a regular file";
  std::string owner;
  if (CallerError error = fileOwner(file, owner)) return k + " owner: " + *error;
  // An owner that reads as empty is refused even if owners holds an empty entry.
  if (owner.empty() || std::find(owners.begin(), owners.end(), owner) == owners.end()) {
    return k + " file must be owned by " + (owners.empty() ? std::string() : owners.front());
  }
  size = facts.size;
  return std::nullopt;
}

CallerError readOwnedRegularFile(const ConfinedPath& path, const std::vector<std::string>& owners,
                                 std::string& content) {
  OwnedHandle file;
  std::uint64_t size = 0;
  if (CallerError error = openOwnedRegularFile(configKind, path, owners, file, size)) return error;
  if (size > maxConfigSize) return "config file is too large";
  // The buffer is sized by the file (one byte more, to see it grow), and the size is checked
  // again on what was read: on Linux nothing stops the owner from growing the file after it was
  // opened.
  std::string buffer;
  if (CallerError error = readAtMost(file.get(), size + 1, buffer)) {
    return "read config: " + *error;
  }
  // A 100-byte file is read with a limit of 101, so 101 bytes back mean it grew. Fewer than 100
  // are accepted as they are.
  if (buffer.size() > maxConfigSize) return "config file is too large";
  if (buffer.size() > size) return "read config: the file grew while it was read";
  content = std::move(buffer);
  return std::nullopt;
}

}  // namespace qox::helper
