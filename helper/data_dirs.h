#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The helper's protected data folders: the data root and its subfolders must each be a real
// folder owned by a trusted owner and closed to everyone else before the helper writes there.
// An entry that fails the test is renamed aside (never used, never deleted) and a fresh folder
// takes its place. Errors are texts, each behind the context of the step that failed.
namespace qox::helper {

using DirError = std::optional<std::string>;

// Who may own a data folder. Linux: a uid; Windows: a SID as text.
#ifdef _WIN32
using DirOwner = std::string;
#else
using DirOwner = std::uint32_t;
#endif

// The subfolders of the data root, parents before children, joined with the system's separator.
extern const std::vector<std::string> dataSubdirs;

// Linux: $STATE_DIRECTORY (the service manager's state folder), else /var/lib/qox. Windows: the
// ProgramData folder joined with "QOX".
std::string defaultDataRoot();

// Linux: the helper's own effective uid (root in service). Windows: LocalSystem and the
// Administrators group, in that order, then the helper's own account when it is neither (never
// for the service, which runs as LocalSystem).
DirError trustedDirOwners(std::vector<DirOwner>& owners);
// The same, empty when the owners cannot be had.
std::vector<DirOwner> trustedDirOwners();

// trustedDirOwners (its failure unchanged), then secureDataDirs; a failure of the latter as
// "secure <root>: <inner>".
DirError secureDefaultDataDirs(std::string_view root);

// The root (which must be an absolute path), then each of dataSubdirs below it; stops at the
// first failure.
DirError secureDataDirs(std::string_view root, const std::vector<DirOwner>& owners);

// Makes one folder trusted in at most three rounds of create, adopt, move aside.
DirError ensureTrustedDir(std::string_view path, const std::vector<DirOwner>& owners);

// Creates one folder closed to everyone but its owner (Windows: with the protected access list
// "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)"); exists is set when an entry of that name is already
// there (not an error).
DirError createSecureDir(std::string_view path, bool& exists);

// Opens the entry as itself (a link or junction is not followed); adopted when it is a real
// folder with a trusted owner, and then closes it to everyone but its owner (Windows: sets the
// protected access list again). Its children are kept.
DirError adoptDir(std::string_view path, const std::vector<DirOwner>& owners, bool& adopted);

// Renames the entry to "<path>.untrusted-<nanoseconds since 1970>", never replacing anything.
DirError moveAside(std::string_view path);

}  // namespace qox::helper
