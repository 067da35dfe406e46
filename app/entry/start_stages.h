#pragma once

#include <QFuture>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/entry/after_first_frame.h"
#include "app/startup/startup_state.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

class QWidget;

namespace qox::app {

// When the start's own work may run beside what the first frames show. The first frame is the
// first paint of the root view; the start has settled once the start-up phase is ready and the
// views had kSettle for their fade-in (at the latest AfterFirstFrame::kFallback after the start,
// when no view paints or the start-up takes longer). Work that nothing on screen needs waits
// until the start has settled. The app's own services are called once the start has settled
// too, or already after the first frame when the start-up is waiting for the catalog then (it
// has none it can show), and in either case once the roots the clients trust have been read
// (on a worker: that also loads the TLS backend).
class StartStages {
 public:
  static constexpr core::Duration kSettle = std::chrono::milliseconds(300);

  // `readRoots` starts reading the roots and is called once, at the latest when the start has
  // settled.
  StartStages(core::Scheduler& scheduler, std::function<QFuture<void>()> readRoots);
  StartStages(const StartStages&) = delete;
  StartStages& operator=(const StartStages&) = delete;

  // Runs the work once the start has settled (posted when it has).
  void afterSettled(std::function<void()> work);
  // The root view and the start-up whose phases the stages follow; given once.
  void follow(QWidget* rootView, State<StartupState>& startup);
  // Completes once the app's own services may be called.
  QCoro::Task<> networkStarted();

 private:
  QFuture<void> _rootsReading();

  std::function<QFuture<void>()> _readRoots;
  std::optional<QFuture<void>> _roots;
  AfterFirstFrame _firstFrame;
  AfterFirstFrame _settled;
  State<StartupState>* _startup = nullptr;
  core::Subscription _listening;
};

}  // namespace qox::app
