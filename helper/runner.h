#pragma once

#include <string_view>

#include "helper/caller_identity.h"
#include "helper/data_dirs.h"
#include "helper/process_runner.h"

namespace qox::helper {

// The engine runner as the request protocol and the service stop see it. Start reads the
// configuration file on behalf of the caller that asked for it, and the engine then belongs to
// the caller's user: Stop and Forget refuse every other user but an elevated one
// (belongsToAnotherUser). The service stop asks as the helper itself.
class runner {
 public:
  virtual ~runner() = default;

  virtual DirError Forget(const EngineRequester& requester) = 0;
  virtual RunnerStatus Running() = 0;
  virtual DirError Start(std::string_view configPath, std::string_view selected,
                         const peer& caller) = 0;
  virtual DirError Stop(const EngineRequester& requester) = 0;
};

// The caller as an engine requester.
inline EngineRequester requesterOf(const peer& caller) { return {caller.sid, caller.elevated}; }

}  // namespace qox::helper
