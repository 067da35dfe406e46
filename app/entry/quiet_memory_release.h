#pragma once

#include <functional>
#include <optional>

#include "app/container/state.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Gives the memory the app freed back to the system once the app has been quiet for kQuiet:
// after the start, and after each change of the tunnel's state (a connect builds and sends a
// configuration of some megabytes, and the allocator would keep the pages it freed).
class QuietMemoryRelease {
 public:
  static constexpr core::Duration kQuiet = std::chrono::seconds(10);

  QuietMemoryRelease(core::Scheduler& scheduler, const State<core::TunnelStatusPtr>& tunnel,
                     std::function<void()> release);
  QuietMemoryRelease(const QuietMemoryRelease&) = delete;
  QuietMemoryRelease& operator=(const QuietMemoryRelease&) = delete;

 private:
  void _arm();

  core::Scheduler& _scheduler;
  std::function<void()> _release;
  std::optional<core::TunnelState> _state;
  core::Timer _timer;
  core::Subscription _listening;
};

}  // namespace qox::app
