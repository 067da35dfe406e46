#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/runtime/time.h"

namespace qox::app {

class PlainPreferences;

// The snooze of an optional update: one build put off for 24 hours, kept under
// "qox.update_later" in the user's plain preferences as "<build>:<end in milliseconds since
// 1970>". Only one snooze exists at a time. File failures (core::PlatformStorageError) reach
// the caller.
class UpdateSnooze {
 public:
  static constexpr const char* kKey = "qox.update_later";
  static constexpr std::int64_t kSnoozeMillis = 86'400'000;

  // The preferences must outlive the snooze's calls.
  explicit UpdateSnooze(PlainPreferences& preferences) : _preferences(preferences) {}

  // Puts `build` off until 24 hours after `now`, replacing any earlier snooze.
  QCoro::Task<> later(std::int64_t build, core::WallTime now);
  // Whether the stored snooze still hides `build` at `now`.
  QCoro::Task<bool> hides(std::int64_t build, core::WallTime now);

  // The stored text of a snooze, and whether a stored text hides a build: it must be two
  // decimal integers joined by ":", the first the build, the second an end that lies after
  // `now` but no more than 24 hours ahead (a later end means the clock was set back).
  static std::string snoozeText(std::int64_t build, core::WallTime now);
  static bool snoozeHides(const std::optional<std::string>& text, std::int64_t build,
                          core::WallTime now);

 private:
  PlainPreferences& _preferences;
};

}  // namespace qox::app
