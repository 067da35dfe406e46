/*
 * Connects AutoReturn to the events that drive it. Failures and engine statuses feed it, foreign
 * attempts and cancels stop it and reset its count, and a returning link or a resume can shorten
 * its wait.
 */
#include "app/supervision/auto_return_provider.h"

#include <utility>

namespace qox::app {

AutoReturnProvider::AutoReturnProvider(AutoReturn::Sources sources, Wiring wiring)
    : _watchdogResumed(std::move(wiring.watchdogResumed)) {
  WatchdogGaveUpNotifier& gaveUp = sources.gaveUp;
  State<bool>& cancelled = sources.cancelled;
  NetworkMonitor& monitor = sources.monitor;
  _autoReturn = std::make_unique<AutoReturn>(std::move(sources));
  AutoReturn& autoReturn = *_autoReturn;

  _onGaveUp = gaveUp.listen([&autoReturn](bool gaveUpNow) {
    // AutoReturn is already active when it raises the flag itself, so this starts a series only
    // when the flag was raised elsewhere.
    if (gaveUpNow && !autoReturn.active()) autoReturn.start();
  });
  _onStatus = wiring.rawStatus.listen(
      [&autoReturn](const core::TunnelStatusPtr& status) { autoReturn.onStatus(status); });
  _onAttempt = wiring.attemptInFlight.listen([&autoReturn](bool inFlight) {
    // The attempt made by the automatic return must not stop its own series.
    if (!inFlight || autoReturn.connecting()) return;
    autoReturn.stop();
    autoReturn.userTookOver();
  });
  _onCancelled = cancelled.listen([&autoReturn](bool cancelledNow) {
    if (!cancelledNow) return;
    autoReturn.stop();
    autoReturn.userTookOver();
  });
  _onLink = monitor.linkChanges().listen([&autoReturn](bool up) {
    if (up) autoReturn.linkBack();
  });
  _resumeObserver = wiring.resumes.listen([this](const core::Done&) {
    _autoReturn->tryNow();
    if (_watchdogResumed) _watchdogResumed();
  });
}

// The link and resume listeners go first, so neither can ask for a try once dispose() has run.
AutoReturnProvider::~AutoReturnProvider() {
  _resumeObserver.cancel();
  _onLink.cancel();
  _autoReturn->dispose();
  _onCancelled.cancel();
  _onAttempt.cancel();
  _onStatus.cancel();
  _onGaveUp.cancel();
}

}  // namespace qox::app
