/*
 * Holds a fixed table of bundled components and registers one deferred licence entry for each.
 * When an entry is collected, its callback reads the licence text through the given reader and
 * puts the table's note in front of it.
 */
#include "app/config/asset_licenses.h"

#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

struct AssetLicence {
  const char* package;
  const char* note;
  const char* asset;
};

// Entries are registered in this order. Each asset path must match a name the reader knows,
// otherwise that entry throws when it is collected.
const AssetLicence kLicences[] = {
    {"Manrope", "The app's typeface and the letters of its wordmark.",
     "assets/licenses/Manrope-OFL-1.1.txt"},
    {"DejaVu Sans", "The typeface of symbols that Manrope lacks.",
     "assets/licenses/DejaVu-LICENSE.txt"},
    {"Country flags (iso-flags-svg)", "The flags of the server locations.",
     "assets/licenses/iso-flags-public-domain.txt"},
    {"Simple Icons", "The Telegram mark. Telegram is a trademark of its owner.",
     "assets/licenses/simple-icons-CC0-1.0.md"},
    {"Ionicons", "The interface icons.", "assets/licenses/ionicons-LICENSE"},
    {"QCoro", "Coroutines on the Qt event loop.", "assets/licenses/QCoro-MIT.txt"},
    {"nlohmann-json", "The JSON reader and writer.", "assets/licenses/nlohmann-json-MIT.txt"},
    {"OpenSSL", "Signatures, hashes, encryption and secure random numbers.",
     "assets/licenses/OpenSSL-Apache-2.0.txt"},
    {"zlib", "The compression of problem reports.", "assets/licenses/zlib-LICENSE.txt"},
};

}  // namespace

void registerAssetLicenses(LicenseRegistry& registry, AssetReader readAsset) {
  for (const AssetLicence& licence : kLicences) {
    // The row and the reader are captured by value because the callback runs later, when the loop
    // variable and the parameter no longer exist.
    registry.addLicense([licence, readAsset] {
      const QString name = QString::fromLatin1(licence.asset);
      // An empty reader is treated like a missing asset, so it leads to the error below instead of
      // a call through an empty function.
      std::optional<QByteArray> bytes = readAsset ? readAsset(name) : std::nullopt;
      if (!bytes) {
        throw core::DomainError("LicenseAssetError",
                                "cannot load the licence asset " + name.toStdString());
      }
      return LicenseEntry{
          {QString::fromUtf8(licence.package)},
          QString::fromUtf8(licence.note) + QStringLiteral("\n\n") + QString::fromUtf8(*bytes)};
    });
  }
}

}  // namespace qox::app
