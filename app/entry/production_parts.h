#pragma once

#include "app/app_entry.h"
#include "app/entry/network_start.h"
#include "app/entry/program_parts.h"
#include "app/entry/quiet_memory_release.h"
#include "app/entry/show_when_ready.h"
#include "app/entry/start_stages.h"
#include "core/store/secure_subscription_store.h"

namespace qox::app {

class ShellAccount;

// The real objects of a run inside the runner: the secure and preferences stores in the user's
// roaming folder, the system's connectivity, the pinned-root catalog client, the runner's
// channels and its window. What the first frames do not need waits until the start has settled
// (StartStages): the first-run writes of the device id and the control-API secret (the values
// are used at once), the load of a connectivity backend that is dear to load (Qt's, off Linux;
// until then the monitor reports online, as before any result), and every request of the catalog
// and account clients (a start-up that waits for the catalog has them after the first frame). Both
// stores are read once at the start, on workers, beside the theme, and the start's reads answer
// from that. The root view goes to the window once the start-up is ready (ShowWhenReady), so
// that a signed-in start's first frame has home whole.
class ProductionParts final : public ProgramParts {
 public:
  explicit ProductionParts(AppHost host);
  ~ProductionParts() override;

  void registerEngineLicense(LicenseRegistry& registry) override;
  std::shared_ptr<core::SubscriptionStore> makeSubscriptionStore() override;
  QCoro::Task<std::string> ensureDeviceId(core::SubscriptionStore& store) override;
  QCoro::Task<std::string> ensureClashSecret(core::SubscriptionStore& store) override;
  std::shared_ptr<PrefsStore> makePrefsStore() override;
  std::shared_ptr<PlainKeyValueFile> makePreferencesFile() override;
  std::shared_ptr<NetworkMonitor> makeNetworkMonitor() override;
  std::shared_ptr<core::EventJournal> makeEventJournal() override;
  core::CatalogTrustStore catalogKeys() override;
  std::shared_ptr<core::ManifestClient> makeManifestClient(core::CatalogTrustStore trust,
                                                           core::DeviceIdentity device,
                                                           core::EventJournal& journal) override;
  std::shared_ptr<core::SubscriptionService> makeSubscriptionProvider(
      core::ManifestClient& client, core::SubscriptionStore& store) override;
  core::EventStream<QUrl>& platformLinks() override;
  QCoro::Task<std::optional<QUrl>> initialLink() override;
  std::shared_ptr<HandoffLinks> makeHandoffLinks() override;
  void completeOverrides(Overrides& overrides) override;
  void showRootView(AppContainer& container) override;

 private:
  AppHost _host;
  // The desktop has no deep-link service of its own: links of a running app come through the
  // runner's hand-off, so this stream stays silent.
  core::EventStream<QUrl> _platformLinks;
  std::shared_ptr<core::SecureKeyValueFile> _secureFile;
  // The plain preferences file, shared by the preferences store and the update side.
  std::shared_ptr<PlainKeyValueFile> _prefsFile;
  std::shared_ptr<core::SecureSubscriptionStore> _secureStore;
  std::unique_ptr<ShellAccount> _account;
  std::unique_ptr<QuietMemoryRelease> _memoryRelease;
  std::unique_ptr<ShowWhenReady> _showing;
  StartStages _stages;
};

}  // namespace qox::app
