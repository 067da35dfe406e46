#pragma once

#include <string_view>

#include "helper/process_runner.h"
#include "helper/runner.h"

namespace qox::helper {

// The helper's runner: the process runner, reading the configuration a caller names only
// inside that caller's profile, as a regular file the caller owns (at most 4 MiB).
class ConfinedRunner : public runner {
 public:
  explicit ConfinedRunner(ProcessRunner& engine) : _engine(engine) {}

  DirError Forget(const EngineRequester& requester) override;
  RunnerStatus Running() override;
  DirError Start(std::string_view configPath, std::string_view selected,
                 const peer& caller) override;
  DirError Stop(const EngineRequester& requester) override;

 private:
  ProcessRunner& _engine;
};

}  // namespace qox::helper
