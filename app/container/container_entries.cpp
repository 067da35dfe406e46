// The root container's run-wide entries.
#include "app/container/container_entries.h"

#include "qox/build_settings.h"

#include <memory>

#include "app/config/build_flags.h"
#include "app/config/license_registry.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "app/container/unimplemented_error.h"
#include "core/diag/event_journal.h"
#include "core/runtime/scheduler.h"
#include "core/store/account_data_store.h"

namespace qox::app {
namespace {

// Reached by its type through entrySlots(). The raw pointers do not own: the container keeps the
// objects and destroys them before this struct.
struct ContainerSlots {
  // Stays null while an override serves the journal.
  core::EventJournal* ownJournal = nullptr;
  core::EventStream<core::Done>* resumes = nullptr;
  // Shared, because the registry may be the one the overrides also hold.
  std::shared_ptr<const LicenseRegistry> licenseRegistry;
};

}  // namespace

const BuildFlags& buildFlagsProvider(AppContainer& c) { return c.buildFlags(); }
bool iosAccountEnabledProvider(AppContainer& c) { return c.buildFlags().iosAccountEnabled; }
bool updateAutoDownloadProvider(AppContainer& c) { return c.buildFlags().updateAutoDownload; }
bool updateDropsTunnelProvider(AppContainer& c) { return c.buildFlags().updateDropsTunnel; }
bool motionEnabledProvider(AppContainer& c) { return c.buildFlags().motionEnabled; }
bool updateBlocksConnectProvider(AppContainer& c) { return c.buildFlags().updateBlocksConnect; }
bool storeBuildProvider(AppContainer& c) { return c.buildFlags().storeBuild; }
bool androidProvider(AppContainer& c) { return c.buildFlags().android; }

// Comes straight from the build settings, so unlike the flags above no override can change it.
int appBuildProvider(AppContainer&) { return build::kBuildNumber; }

core::Clock clockNowProvider(AppContainer& c) { return c.scheduler().clock(); }

core::EventJournal& eventJournalProvider(AppContainer& c) {
  // The override is looked up on each call and never copied into the slot, so the container does
  // not make a journal of its own beside it.
  if (c.overrides().eventJournal) return *c.overrides().eventJournal;
  // Capturing the container by reference is fine, as lazy() runs the maker before it returns, or
  // not at all when the slot is filled.
  return c.lazy(c.entrySlots<ContainerSlots>().ownJournal,
                [&c] { return std::make_unique<core::EventJournal>(c.scheduler().clock()); });
}

// Whoever asks first, feeder or listener, creates the stream; later callers get the same object,
// so events reach the listeners whichever side came first.
core::EventStream<core::Done>& appResumesProvider(AppContainer& c) {
  return c.lazy(c.entrySlots<ContainerSlots>().resumes,
                [&c] { return std::make_unique<core::EventStream<core::Done>>(c.scheduler()); });
}

core::AccountDataStore& accountDataStoreProvider(AppContainer& c) {
  // Thrown here and not at construction, so a container without the store still serves its other
  // entries.
  if (!c.overrides().accountDataStore) throw UnimplementedError("accountDataStoreProvider");
  return *c.overrides().accountDataStore;
}

const LicenseRegistry& licenseRegistryProvider(AppContainer& c) {
  // A reference into the slot struct, so the assignment below persists and later calls return the
  // same registry.
  auto& registry = c.entrySlots<ContainerSlots>().licenseRegistry;
  if (!registry) {
    registry = c.overrides().licenseRegistry ? c.overrides().licenseRegistry
                                             : std::make_shared<const LicenseRegistry>();
  }
  return *registry;
}

}  // namespace qox::app
