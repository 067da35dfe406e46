/*
 * Makes the request a no-op, so callers need no platform check.
 */
#include "app/views/platform_announcement.h"

namespace qox::app {

void announceOnPlatform(std::uintptr_t, const std::u16string&) {}

}  // namespace qox::app
