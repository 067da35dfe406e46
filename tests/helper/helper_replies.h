#pragma once

#include <string>

#include "qox/build_settings.h"

namespace qox::helper {

// The status reply of a helper whose engine does not run, with its line feed.
inline std::string idleStatusReply() {
  return R"({"ok":true,"running":false,"pid":0,"error":"","build":")" +
         std::to_string(qox::build::kBuildNumber) + "\"}\n";
}

// The refusal of a privileged request from a caller that is not the app, with its line feed.
inline std::string notTheAppReply() {
  return R"({"ok":false,"running":false,"pid":0,"error":"client is not the QOX app"})"
         "\n";
}

}  // namespace qox::helper
