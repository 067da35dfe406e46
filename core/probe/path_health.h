#pragma once

#include <string>

namespace qox::core {

// Whether traffic really gets through an outbound.
enum class PathHealth {
  healthy,      // every transfer succeeded
  degraded,     // some but not all did
  unreachable,  // none did, or every exit is dead while the direct way works
  unknown,      // no judgement
};

// The bare name: "degraded".
std::string name(PathHealth health);
// "PathHealth.degraded".
std::string text(PathHealth health);

}  // namespace qox::core
