#pragma once

#include <string>
#include <string_view>

#include "helper/runner.h"
#include "qox/build_settings.h"

namespace qox::helper {

// An engine runner that runs nothing: stop and forget succeed, start is refused.
class IdleRunner : public runner {
 public:
  DirError Forget() override { return std::nullopt; }
  RunnerStatus Running() override { return {}; }
  DirError Start(std::string_view, std::string_view, const peer&) override { return "not here"; }
  DirError Stop() override { return std::nullopt; }
};

// The status reply of a helper whose engine does not run, with its line feed.
inline std::string idleStatusReply() {
  return R"({"ok":true,"running":false,"pid":0,"error":"","build":")" +
         std::to_string(qox::build::kBuildNumber) + "\"}\n";
}

}  // namespace qox::helper
