#pragma once

#include <optional>
#include <string>

namespace qox::runner {

// The SID string of the user this process runs as, or nothing when it cannot be read. On Linux
// the conventional Unix-user form "S-1-22-1-<uid>".
std::optional<std::u16string> ReadUserSid();

}  // namespace qox::runner
