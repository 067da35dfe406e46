/*
 * Orders the start's work by two gates, the first paint and the settled start, and shares one
 * reading of the trusted roots among those who wait for it.
 */
#include "app/entry/start_stages.h"

#include <utility>

#include <qcoro/qcorofuture.h>

namespace qox::app {

StartStages::StartStages(core::Scheduler& scheduler, std::function<QFuture<void>()> readRoots)
    : _readRoots(std::move(readRoots)), _firstFrame(scheduler), _settled(scheduler) {
  // Read even when no service is called early, for the first one that is.
  _settled.run([this] { (void)_rootsReading(); });
}

void StartStages::afterSettled(std::function<void()> work) { _settled.run(std::move(work)); }

void StartStages::follow(QWidget* rootView, State<StartupState>& startup) {
  if (_startup) return;
  _startup = &startup;
  _firstFrame.watch(rootView);
  _listening = startup.listen(
      [this](const StartupState& state) {
        if (state.phase == StartupPhase::ready) _settled.releaseAfter(kSettle);
      },
      true);
}

QFuture<void> StartStages::_rootsReading() {
  // The future is kept, so the settled work and each networkStarted call wait for the same
  // reading, whichever asks first.
  if (!_roots) _roots = _readRoots();
  return *_roots;
}

QCoro::Task<> StartStages::networkStarted() {
  co_await _firstFrame.passed();
  // Looked at once, after the first frame; a change of phase during the wait below does not
  // shorten it.
  const bool waitingForCatalog = _startup && _startup->get().phase == StartupPhase::manifest;
  if (!waitingForCatalog) co_await _settled.passed();
  QFuture<void> reading = _rootsReading();
  co_await reading;
}

}  // namespace qox::app
