#pragma once

#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/overrides.h"
#include "app/network/network_monitor.h"
#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/prefs_store.h"
#include "core/catalog/catalog_trust_store.h"
#include "core/device/device_identity.h"
#include "core/diag/event_journal.h"
#include "core/manifest/manifest_client.h"
#include "core/runtime/event_stream.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"

namespace qox::app {

class AppContainer;
class HandoffLinks;
class LicenseRegistry;

// The objects the program entry builds, one call each, in the order the entry makes them. The
// entry owns what they return for the whole run. ProductionParts gives the real ones; tests give
// their own to watch the order and to run the entry without a network, stores or a helper.
class ProgramParts {
 public:
  virtual ~ProgramParts() = default;

  virtual void registerEngineLicense(LicenseRegistry& registry) = 0;
  virtual std::shared_ptr<core::SubscriptionStore> makeSubscriptionStore() = 0;
  virtual QCoro::Task<std::string> ensureDeviceId(core::SubscriptionStore& store) = 0;
  virtual QCoro::Task<std::string> ensureClashSecret(core::SubscriptionStore& store) = 0;
  virtual std::shared_ptr<PrefsStore> makePrefsStore() = 0;
  // The plain preferences file (the one the preferences store keeps its text in), where the
  // update side keeps its keys (the reconnect marker among them); null keeps them nowhere.
  virtual std::shared_ptr<PlainKeyValueFile> makePreferencesFile() = 0;
  virtual std::shared_ptr<NetworkMonitor> makeNetworkMonitor() = 0;
  virtual std::shared_ptr<core::EventJournal> makeEventJournal() = 0;
  virtual core::CatalogTrustStore catalogKeys() = 0;
  virtual std::shared_ptr<core::ManifestClient> makeManifestClient(core::CatalogTrustStore trust,
                                                                   core::DeviceIdentity device,
                                                                   core::EventJournal& journal) = 0;
  virtual std::shared_ptr<core::SubscriptionService> makeSubscriptionProvider(
      core::ManifestClient& client, core::SubscriptionStore& store) = 0;
  // The platform's stream of links arriving while the app runs, and the link it started with.
  virtual core::EventStream<QUrl>& platformLinks() = 0;
  virtual QCoro::Task<std::optional<QUrl>> initialLink() = 0;
  virtual std::shared_ptr<HandoffLinks> makeHandoffLinks() = 0;
  // Entries beside the ten overrides: in the run the secure store's account values and the
  // runner's notice channel; in tests an engine, time-outs.
  virtual void completeOverrides(Overrides& overrides) = 0;
  // Builds the root view inside the container's scope and hands it to the window.
  virtual void showRootView(AppContainer& container) = 0;
};

}  // namespace qox::app
