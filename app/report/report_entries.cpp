// The container's entries of problem reports.
#include <memory>

#include "app/report/clash_version_probe.h"
#include "app/report/diag_client.h"
#include "app/report/diag_report_collector.h"
#include "app/state/app_container.h"
#include "core/manifest/manifest_urls.h"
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

}  // namespace qox::app
