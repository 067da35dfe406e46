#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "app/config/built_in_assets.h"
#include "app/config/license_registry.h"

namespace qox::app {

// Reads an asset of the app by name; nothing when it cannot be loaded.
using AssetReader = std::function<std::optional<QByteArray>(const QString& name)>;

// Where the source of the modified sing-box, its patches and build script are published (the
// build setting QOX_ENGINE_SOURCE_URL).
QString engineSourceUrl();

// Adds the licence entry of the bundled sing-box to the registry. Nothing is read until the
// registry is collected; then the entry names the package "sing-box" and its text is the
// modification notice with engineSourceUrl(), the sing-box licence and the GPL version 3, joined
// by blank lines. An asset that cannot be read fails that entry alone.
void registerEngineLicense(LicenseRegistry& registry, AssetReader readAsset = builtInAsset);

}  // namespace qox::app
