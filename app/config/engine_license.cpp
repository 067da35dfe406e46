/*
 * Registers a deferred collector that builds the licence text for the bundled engine. Registration
 * only stores the asset reader; each collection runs the lambda, reads both assets again and joins
 * them behind the notice. A failed read leaves the collector as an exception, which the registry
 * turns into a failure text.
 */
#include "app/config/engine_license.h"

#include <utility>

#include "core/runtime/domain_error.h"
#include "qox/app_config_settings.h"

namespace qox::app {

namespace {

QString readText(const AssetReader& readAsset, const QString& name) {
  // An empty reader takes the same path as an unreadable asset, so the error still names the asset
  // wanted.
  std::optional<QByteArray> bytes = readAsset ? readAsset(name) : std::nullopt;
  if (!bytes) {
    throw core::DomainError("LicenseAssetError",
                            "cannot load the licence asset " + name.toStdString());
  }
  return QString::fromUtf8(*bytes);
}

}  // namespace

QString engineSourceUrl() { return QString::fromUtf8(build::kEngineSourceUrl); }

void registerEngineLicense(LicenseRegistry& registry, AssetReader readAsset) {
  // The closure owns the reader, since it runs long after this call has returned.
  registry.addLicense([readAsset = std::move(readAsset)] {
    const QString notice = QStringLiteral(
                               "This app includes sing-box modified by QOX "
                               "(tools/singbox-patches). Source of the modified version, the "
                               "patches and the build script: ") +
                           engineSourceUrl();
    const QString engineLicense =
        readText(readAsset, QStringLiteral("assets/licenses/sing-box-LICENSE"));
    const QString gpl = readText(readAsset, QStringLiteral("assets/licenses/GPL-3.0.txt"));
    const QString separator = QStringLiteral("\n\n");
    return LicenseEntry{{QStringLiteral("sing-box")},
                        notice + separator + engineLicense + separator + gpl};
  });
}

}  // namespace qox::app
