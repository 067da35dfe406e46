#pragma once

#include <string_view>

#include "helper/caller_identity.h"
#include "helper/data_dirs.h"
#include "helper/process_runner.h"

namespace qox::helper {

// The engine runner as the request protocol and the service stop see it. Start reads the
// configuration file on behalf of the caller that asked for it.
class runner {
 public:
  virtual ~runner() = default;

  virtual DirError Forget() = 0;
  virtual RunnerStatus Running() = 0;
  virtual DirError Start(std::string_view configPath, std::string_view selected,
                         const peer& caller) = 0;
  virtual DirError Stop() = 0;
};

}  // namespace qox::helper
