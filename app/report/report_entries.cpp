// The container's entries of problem reports.
#include <memory>

#include "app/account/ios_account_controller.h"
#include "app/container/app_container.h"
#include "app/report/clash_version_probe.h"
#include "app/report/diag_client.h"
#include "app/report/diag_report_collector.h"
#include "app/report/diag_report_notifier.h"
#include "app/report/native_report_queue.h"
#include "app/report/native_report_store.h"
#include "core/manifest/manifest_urls.h"
#include "core/subscription/subscription_store.h"
#include "qox/build_settings.h"

namespace qox::app {

DiagClient& AppContainer::diagClientProvider() {
  if (_overrides.diagClient) return *_overrides.diagClient;
  // The same client without a device identity.
  return _lazy(_ownDiagClient, [this] {
    return std::make_unique<DiagClient>(_scheduler, core::manifestBases(), std::nullopt);
  });
}

QString AppContainer::appVersionProvider() const { return QString::fromLatin1(build::kVersion); }

const CoreVersionProbe& AppContainer::coreVersionProvider() {
  if (_coreVersion) return _coreVersion;
  auto& probe = _own(std::make_unique<ClashVersionProbe>(_scheduler, controlApiPortProvider(),
                                                         clashApiSecretProvider()));
  _coreVersion = [&probe] { return probe.version(); };
  return _coreVersion;
}

DiagReportCollector& AppContainer::diagReportCollectorProvider() {
  return _lazy(_diagReportCollector,
               [this] { return std::make_unique<DiagReportCollector>(*this); });
}

NativeReportStore& AppContainer::nativeReportStoreProvider() {
  return _lazy<NativeReportStore>(_nativeReportStore, [this] {
    return std::make_unique<SecureReportStore>(accountDataStoreProvider());
  });
}

NativeReportQueue& AppContainer::nativeReportQueueProvider() {
  return _lazy(_nativeReportQueue, [this] {
    return std::make_unique<NativeReportQueue>(_scheduler, nativeReportStoreProvider());
  });
}

Lease<DiagReportNotifier> AppContainer::diagReportProvider() {
  if (!_diagReport) {
    // What the state follows is made first, so it goes after the state.
    nativeOperationFenceProvider();
    if (iosAccountEnabledProvider()) iosAccountProvider();
    accountStateProvider();
    manifestUrlProvider();
    nativeReportQueueProvider();
    _diagReport = &_own(std::make_unique<SelfDisposingEntry<DiagReportNotifier>>(
        [this](SelfDisposingEntry<DiagReportNotifier>::LeaseSource self) {
          const bool accountMode = iosAccountEnabledProvider();
          std::function<std::optional<std::string>()> scope = [] {
            return std::optional<std::string>();
          };
          const State<IosAccountState>* account = &accountStateProvider().state();
          if (accountMode) {
            IosAccountController& controller = iosAccountProvider();
            scope = [&controller] { return controller.reportOwnerScope(); };
            account = &controller.state();
          }
          return std::make_shared<DiagReportNotifier>(
              DiagReportNotifier::Sources{
                  .scheduler = _scheduler,
                  .accountMode = accountMode,
                  .fence = nativeOperationFenceProvider().state(),
                  .account = *account,
                  .ownerScope = std::move(scope),
                  .manifestUrl = manifestUrlProvider(),
                  .readManifestUrl =
                      [this] { return core::readManifestUrl(subscriptionStoreProvider()); },
                  .queue = nativeReportQueueProvider(),
                  .collect =
                      [this](QString comment, QUrl manifestUrl) {
                        return diagReportCollectorProvider().collect(std::move(comment),
                                                                     std::move(manifestUrl));
                      },
                  .client = [this]() -> DiagClient& { return diagClientProvider(); },
              },
              std::move(self));
        }));
  }
  return _diagReport->lease();
}

}  // namespace qox::app
