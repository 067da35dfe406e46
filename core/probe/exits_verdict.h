#pragma once

#include <string>

namespace qox::core {

// What the control API tells of the exits behind a tag.
enum class ExitsVerdict {
  alive,        // some exit behind the tag answered
  allDead,      // no exit answered while the direct way did (or no direct outbound is listed)
  unreachable,  // neither the exits nor the direct way answered
  unknown,      // the probe cannot tell
};

// The bare name: "allDead".
std::string name(ExitsVerdict verdict);
// "ExitsVerdict.allDead".
std::string text(ExitsVerdict verdict);

}  // namespace qox::core
