#pragma once

#include <optional>
#include <string>

#include "core/probe/exits_verdict.h"

namespace qox::core {

// The outcome of one inspection of a tag's exits.
struct ExitsInspection {
  ExitsVerdict verdict = ExitsVerdict::unknown;
  // The leaf the inspected tag routes through, when the control API tells one.
  std::optional<std::string> routedLeaf;
  bool directAnswered = false;

  // What a probe that cannot tell answers.
  static ExitsInspection unknownInspection() { return {}; }

  bool operator==(const ExitsInspection&) const = default;
};

}  // namespace qox::core
