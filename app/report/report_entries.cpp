// The container's entries of problem reports.
#include "app/report/report_entries.h"

#include <memory>

#include "app/account/account_entries.h"
#include "app/account/ios_account_controller.h"
#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/overrides.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/report/clash_version_probe.h"
#include "app/report/diag_client.h"
#include "app/report/diag_report_collector.h"
#include "app/report/diag_report_notifier.h"
#include "app/report/native_report_queue.h"
#include "app/report/native_report_store.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/native_operation_fence.h"
#include "app/supervision/supervision_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/manifest/manifest_urls.h"
#include "core/runtime/scheduler.h"
#include "core/store/account_data_store.h"
#include "core/subscription/subscription_store.h"
#include "qox/build_settings.h"

namespace qox::app {
namespace {

// Remembers what the entries below have made, so that later calls find it again. The pointers own
// nothing; a null pointer or an empty function means that nothing has been made yet.
struct ReportSlots {
  DiagClient* ownDiagClient = nullptr;
  CoreVersionProbe coreVersion;
  DiagReportCollector* diagReportCollector = nullptr;
  NativeReportStore* nativeReportStore = nullptr;
  NativeReportQueue* nativeReportQueue = nullptr;
  SelfDisposingEntry<DiagReportNotifier>* diagReport = nullptr;
};

}  // namespace

DiagClient& diagClientProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  // An override is looked at on each call and leaves the slot untouched, so the container's own
  // client is made only when a call finds none.
  if (c.overrides().diagClient) return *c.overrides().diagClient;
  // The same client without a device identity.
  return c.lazy(s.ownDiagClient, [&c] {
    return std::make_unique<DiagClient>(c.scheduler(), core::manifestBases(), std::nullopt);
  });
}

QString appVersionProvider(AppContainer&) { return QString::fromLatin1(build::kVersion); }

const CoreVersionProbe& coreVersionProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  // Tested first so that a second call does not make another probe.
  if (s.coreVersion) return s.coreVersion;
  auto& probe = c.own(std::make_unique<ClashVersionProbe>(c.scheduler(), controlApiPortProvider(c),
                                                          clashApiSecretProvider(c)));
  // The stored function refers to the probe and does not own it. That is why the probe was handed
  // to the container above: a local one would be gone when the function is called.
  s.coreVersion = [&probe] { return probe.version(); };
  return s.coreVersion;
}

DiagReportCollector& diagReportCollectorProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  return c.lazy(s.diagReportCollector, [&c] { return std::make_unique<DiagReportCollector>(c); });
}

NativeReportStore& nativeReportStoreProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  // The slot is typed by the interface, so the queue and other callers do not depend on the secure
  // implementation.
  return c.lazy<NativeReportStore>(s.nativeReportStore, [&c] {
    return std::make_unique<SecureReportStore>(accountDataStoreProvider(c));
  });
}

NativeReportQueue& nativeReportQueueProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  return c.lazy(s.nativeReportQueue, [&c] {
    // The queue keeps references to both arguments, so the scheduler and the store have to outlive
    // it.
    return std::make_unique<NativeReportQueue>(c.scheduler(), nativeReportStoreProvider(c));
  });
}

// The first call builds the entry and keeps it in the slot; later calls only take another lease on
// it. The notifier itself comes from the factory, which passes on the lease source that lets it
// hold itself.
Lease<DiagReportNotifier> diagReportProvider(AppContainer& c) {
  auto& s = c.entrySlots<ReportSlots>();
  if (!s.diagReport) {
    // What the state follows is made first, so it goes after the state.
    nativeOperationFenceProvider(c);
    // The account controller is asked for only in account mode. The factory makes the same choice
    // below, so the two tests have to stay in step.
    if (iosAccountEnabledProvider(c)) iosAccountProvider(c);
    accountStateProvider(c);
    manifestUrlProvider(c);
    nativeReportQueueProvider(c);
    s.diagReport = &c.own(std::make_unique<SelfDisposingEntry<DiagReportNotifier>>(
        [&c](SelfDisposingEntry<DiagReportNotifier>::LeaseSource self) {
          const bool accountMode = iosAccountEnabledProvider(c);
          // Without account mode this stays as it is and names no owner, and the state comes from
          // the account state entry. In account mode both are taken from the controller, so that
          // scope and state describe the same account.
          std::function<std::optional<std::string>()> scope = [] {
            return std::optional<std::string>();
          };
          const State<IosAccountState>* account = &accountStateProvider(c).state();
          if (accountMode) {
            IosAccountController& controller = iosAccountProvider(c);
            // Asks the controller at each call instead of keeping a copy, so a change of account
            // shows in the next answer.
            scope = [&controller] { return controller.reportOwnerScope(); };
            account = &controller.state();
          }
          // The designated initialisers must keep the member order of Sources. The notifier stores
          // references, and its callbacks capture the container by reference, so the container and
          // the followed states must outlive it.
          return std::make_shared<DiagReportNotifier>(
              DiagReportNotifier::Sources{
                  .scheduler = c.scheduler(),
                  .accountMode = accountMode,
                  .fence = nativeOperationFenceProvider(c).state(),
                  .account = *account,
                  .ownerScope = std::move(scope),
                  .manifestUrl = manifestUrlProvider(c),
                  .readManifestUrl =
                      [&c] { return core::readManifestUrl(subscriptionStoreProvider(c)); },
                  .queue = nativeReportQueueProvider(c),
                  .collect =
                      [&c](QString comment, QUrl manifestUrl) {
                        // The collector is looked up when a report is gathered, and the client
                        // below when it is asked for, so making the notifier needs neither.
                        return diagReportCollectorProvider(c).collect(std::move(comment),
                                                                      std::move(manifestUrl));
                      },
                  .client = [&c]() -> DiagClient& { return diagClientProvider(c); },
              },
              std::move(self));
        }));
  }
  return s.diagReport->lease();
}

}  // namespace qox::app
