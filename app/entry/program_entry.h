#pragma once

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/config/license_registry.h"
#include "app/entry/program_parts.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;

// The app's start: builds every long-lived object in a fixed order, makes the root container
// with the ten overrides, restores the subscription, shows the root view, then starts the
// start-up phases and keeps the background entries alive. Owns all of it for the run.
//
// The root view is built once the saved sign-in has been read (at most kSignInReadWait after
// the subscription is restored), so a signed-in user's first frame is the home screen and not
// the sign-in screen's "Please wait…" for the moment the read takes; a slower read shows that
// screen until it ends, as before.
class ProgramEntry {
 public:
  static constexpr core::Duration kWatchdogTickPeriod = std::chrono::seconds(30);
  static constexpr core::Duration kSignInReadWait = std::chrono::milliseconds(500);

  ProgramEntry(core::Scheduler& scheduler, std::unique_ptr<ProgramParts> parts);
  ~ProgramEntry();
  ProgramEntry(const ProgramEntry&) = delete;
  ProgramEntry& operator=(const ProgramEntry&) = delete;

  // The entry's steps; completes once the last one has run. Never throws: a step without a
  // failure path of its own that fails ends the start with a debug line "startup: failed: ".
  QCoro::Task<> run();

  // Null until the container is made.
  AppContainer* container() const { return _container.get(); }
  const LicenseRegistry& licenses() const { return *_licenses; }

 private:
  QCoro::Task<> _steps();

  core::Scheduler& _scheduler;
  std::unique_ptr<ProgramParts> _parts;
  std::shared_ptr<LicenseRegistry> _licenses = std::make_shared<LicenseRegistry>();
  std::shared_ptr<core::SubscriptionStore> _store;
  std::shared_ptr<PrefsStore> _prefs;
  std::shared_ptr<PlainKeyValueFile> _prefsFile;
  std::shared_ptr<NetworkMonitor> _monitor;
  std::shared_ptr<core::EventJournal> _journal;
  std::shared_ptr<core::ManifestClient> _client;
  std::shared_ptr<core::SubscriptionService> _provider;
  std::shared_ptr<HandoffLinks> _handoff;
  std::unique_ptr<AppContainer> _container;
  core::Timer _tickTimer;
};

// Makes, for the whole run, the entries that must work without any screen watching them: the
// watchdog, the tray notice, the journal feed, the automatic return and the legacy recheck.
void keepBackgroundProvidersAlive(AppContainer& container);

}  // namespace qox::app
