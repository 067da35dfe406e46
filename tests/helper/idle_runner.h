#pragma once

#include <string>
#include <string_view>

#include "helper/runner.h"
#include "tests/helper/helper_replies.h"

namespace qox::helper {

// An engine runner that runs nothing: stop and forget succeed, start is refused.
class IdleRunner : public runner {
 public:
  DirError Forget(const EngineRequester&) override { return std::nullopt; }
  RunnerStatus Running() override { return {}; }
  DirError Start(std::string_view, std::string_view, const peer&) override { return "not here"; }
  DirError Stop(const EngineRequester&) override { return std::nullopt; }
};

}  // namespace qox::helper
