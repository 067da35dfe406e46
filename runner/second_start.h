#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "runner/instance_message.h"
#include "runner/running_instance.h"

namespace qox::runner {

// How long a second start looks for the running instance's window and waits for it to answer.
struct SecondStartTimings {
  SecondStartTimings() = default;
  SecondStartTimings(int searchTries, std::chrono::milliseconds searchPause,
                     std::chrono::milliseconds copyDataTimeout)
      : searchTries(searchTries), searchPause(searchPause), copyDataTimeout(copyDataTimeout) {}

  int searchTries = kWindowSearchTries;
  std::chrono::milliseconds searchPause{kWindowSearchPauseMs};
  std::chrono::milliseconds copyDataTimeout{kCopyDataTimeoutMs};
};

// Blocks the calling thread for the given time (the second start has nothing else to do).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The hand-over record of a link: its UTF-8 bytes and one NUL.
std::string LinkRecord(const std::string& link);

// A second start: finds the running instance's window, hands it the link (when there is one),
// brings it forward and says which box to show afterwards, if any.
std::optional<InstanceMessage> RunSecondStart(const std::optional<std::string>& link,
                                              RunningInstance& instance,
                                              const SecondStartTimings& timings,
                                              const Sleeper& sleep);

}  // namespace qox::runner
