#pragma once
// The root container's run-wide entries: the build's flags and number, the clock, the journal,
// the app's resumes, the secure store's account values and the licence registry.

#include "app/config/build_flags.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/time.h"

namespace qox::core {
class AccountDataStore;
class EventJournal;
}  // namespace qox::core

namespace qox::app {

class AppContainer;
class LicenseRegistry;

// The build's flags (BuildFlags), each a constant of the run.
const BuildFlags& buildFlagsProvider(AppContainer& c);
bool iosAccountEnabledProvider(AppContainer& c);
bool updateAutoDownloadProvider(AppContainer& c);
bool updateDropsTunnelProvider(AppContainer& c);
// Animations are allowed in this build (the build flag).
bool motionEnabledProvider(AppContainer& c);
bool updateBlocksConnectProvider(AppContainer& c);
bool storeBuildProvider(AppContainer& c);
bool androidProvider(AppContainer& c);
int appBuildProvider(AppContainer& c);

core::Clock clockNowProvider(AppContainer& c);
// The journal the manifest client writes to; a new, separate journal without the override.
core::EventJournal& eventJournalProvider(AppContainer& c);
// One event each time the application becomes active again; the entry feeds it.
core::EventStream<core::Done>& appResumesProvider(AppContainer& c);
// The secure store's account values (the session, legal receipts, report attempt). Without the
// override, first use fails with UnimplementedError("accountDataStoreProvider").
core::AccountDataStore& accountDataStoreProvider(AppContainer& c);
// The licences registered at start, which the licences page lists.
const LicenseRegistry& licenseRegistryProvider(AppContainer& c);

}  // namespace qox::app
