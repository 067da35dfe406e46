#pragma once

#include <optional>
#include <string>

namespace qox::runner {

// The user's runtime folder ($XDG_RUNTIME_DIR) where the instance lock and the hand-over socket
// live: an absolute path to a folder of the user's own with mode 0700; nothing for one that is
// unset, missing, of another user or open to others (another user could then take the lock or
// stand in for the hand-over socket).
std::optional<std::string> UserRuntimeFolder();

// "<folder>/<lock name without its namespace><suffix>", the name's UTF-8 form.
std::string InstanceFilePath(const std::string& folder, const std::u16string& lockName,
                             const std::string& suffix);

inline constexpr char kLockFileSuffix[] = ".lock";
inline constexpr char kHandoverSocketSuffix[] = ".handover";

}  // namespace qox::runner
