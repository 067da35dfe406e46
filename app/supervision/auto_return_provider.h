#pragma once

#include <functional>
#include <memory>

#include "app/container/state.h"
#include "app/supervision/auto_return.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Owns the one AutoReturn of the run and its listeners, installed in this order: the gave-up
// flag, the raw engine statuses, the attempt-in-flight flag, the user's cancel flag, the link
// outside the tunnel and the application's resume events. Destroying it removes the resume
// observer and the link listener and disposes the automatic return.
class AutoReturnProvider {
 public:
  struct Wiring {
    // The engine's latest published status (null before the first), not the shown one.
    State<core::TunnelStatusPtr>& rawStatus;
    State<bool>& attemptInFlight;
    // One event each time the application becomes active again (back in the foreground).
    core::EventStream<core::Done>& resumes;
    // Tells the watchdog the application resumed.
    std::function<void()> watchdogResumed;
  };

  AutoReturnProvider(AutoReturn::Sources sources, Wiring wiring);
  ~AutoReturnProvider();
  AutoReturnProvider(const AutoReturnProvider&) = delete;
  AutoReturnProvider& operator=(const AutoReturnProvider&) = delete;

  AutoReturn& autoReturn() { return *_autoReturn; }

 private:
  std::unique_ptr<AutoReturn> _autoReturn;
  std::function<void()> _watchdogResumed;
  core::Subscription _onGaveUp;
  core::Subscription _onStatus;
  core::Subscription _onAttempt;
  core::Subscription _onCancelled;
  core::Subscription _onLink;
  core::Subscription _resumeObserver;
};

}  // namespace qox::app
