/*
 * Finds an embedded asset by scanning the generated table for an exact, case-sensitive name.
 */
#include "app/config/built_in_assets.h"

#include "app/config/built_in_assets_data.h"

namespace qox::app {

std::optional<QByteArray> builtInAsset(const QString& name) {
  for (std::size_t i = 0; i < detail::kBuiltInAssetCount; ++i) {
    const auto& asset = detail::kBuiltInAssets[i];
    if (name == QLatin1String(asset.name)) {
      // The array refers to the embedded bytes without copying them, which works because the
      // table's data lasts for the whole run.
      return QByteArray::fromRawData(asset.bytes, static_cast<qsizetype>(asset.size));
    }
  }
  return std::nullopt;
}

}  // namespace qox::app
