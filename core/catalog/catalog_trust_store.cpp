/*
 * Indexes trusted keys by kid in a map that is never changed once built. Copies of a store share
 * that map, so a pointer from find stays valid while one of them still holds it.
 */
#include "core/catalog/catalog_trust_store.h"

#include <utility>

#include "core/runtime/format_error.h"

namespace qox::core {

using Index = std::map<std::string, TrustedCatalogKey, std::less<>>;

CatalogTrustStore::CatalogTrustStore() : _keys(std::make_shared<const Index>()) {}

CatalogTrustStore::CatalogTrustStore(std::vector<TrustedCatalogKey> keys) {
  Index index;
  for (auto& key : keys) {
    // The kid is copied out before the key is moved into the map.
    std::string kid = key.kid();
    if (!index.emplace(std::move(kid), std::move(key)).second) {
      throw FormatError("trusted key: duplicate kid");
    }
  }
  _keys = std::make_shared<const Index>(std::move(index));
}

const TrustedCatalogKey* CatalogTrustStore::find(std::string_view kid) const {
  const auto it = _keys->find(kid);
  return it == _keys->end() ? nullptr : &it->second;
}

}  // namespace qox::core
