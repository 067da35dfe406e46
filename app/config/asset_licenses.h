#pragma once

#include "app/config/engine_license.h"
#include "app/config/license_registry.h"

namespace qox::app {

// Adds one licence entry per bundled asset set to the registry: the Manrope faces (and the
// wordmark drawn from Manrope), DejaVu Sans, the country flags, the Telegram mark and the
// interface icons; then one per library built into the app besides Qt (whose entry the licences
// page adds) and sing-box (registerEngineLicense): QCoro, nlohmann-json, OpenSSL and zlib.
// Texts are read only when the registry is collected; an asset that cannot be read fails its
// own entry.
void registerAssetLicenses(LicenseRegistry& registry, AssetReader readAsset = builtInAsset);

}  // namespace qox::app
