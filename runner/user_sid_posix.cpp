/*
 * Builds the SID string from the process's real user ID: user 1000 gives "S-1-22-1-1000".
 */
#include <unistd.h>

#include <string>

#include "runner/user_sid.h"

namespace qox::runner {

std::optional<std::u16string> ReadUserSid() {
  const std::string uid = std::to_string(::getuid());
  return u"S-1-22-1-" + std::u16string(uid.begin(), uid.end());
}

}  // namespace qox::runner
