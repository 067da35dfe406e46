/*
 * Brings the data root and then its subfolders into a trusted state, stopping at the first error.
 * ensureTrustedDir loops over createSecureDir, adoptDir and moveAside, each working on a single
 * entry. The owner list passed down decides which existing folders adoptDir accepts.
 */
#include "helper/data_dirs.h"

#include "helper/caller_path.h"

namespace qox::helper {

const std::vector<std::string> dataSubdirs = {"configs", "logs", "updates",
                                              joinPath("updates", "tmp")};

namespace {

constexpr int maxRounds = 3;

bool isAbsolute(std::string_view path) { return isAbsoluteClean(cleanPath(path)); }

}  // namespace

std::vector<DirOwner> trustedDirOwners() {
  std::vector<DirOwner> owners;
  // A set DirError means failure; clearing drops a partly filled list, so no owner counts as
  // trusted.
  if (trustedDirOwners(owners)) owners.clear();
  return owners;
}

DirError secureDefaultDataDirs(std::string_view root) {
  std::vector<DirOwner> owners;
  if (auto error = trustedDirOwners(owners)) return error;
  if (auto error = secureDataDirs(root, owners)) {
    return "secure " + std::string(root) + ": " + *error;
  }
  return std::nullopt;
}

DirError secureDataDirs(std::string_view root, const std::vector<DirOwner>& owners) {
  // A relative root would follow the working folder of whoever started the helper.
  if (!isAbsolute(root)) return std::string(root) + " is not an absolute path";
  if (auto error = ensureTrustedDir(root, owners)) return error;
  for (const auto& subdir : dataSubdirs) {
    // Order matters: updates comes before its tmp child, whose parent must already be there.
    if (auto error = ensureTrustedDir(cleanPath(joinPath(root, subdir)), owners)) return error;
  }
  return std::nullopt;
}

DirError ensureTrustedDir(std::string_view path, const std::vector<DirOwner>& owners) {
  for (int round = 0; round < maxRounds; ++round) {
    bool exists = false;
    if (auto error = createSecureDir(path, exists)) {
      return "create " + std::string(path) + ": " + *error;
    }
    bool adopted = false;
    // exists is not consulted: even a folder created a moment ago must pass adoptDir, since
    // another entry may have taken its name.
    if (auto error = adoptDir(path, owners, adopted)) return error;
    if (adopted) return std::nullopt;
    if (auto error = moveAside(path)) return error;
  }
  return std::string(path) + " is not a trusted directory and keeps reappearing";
}

}  // namespace qox::helper
