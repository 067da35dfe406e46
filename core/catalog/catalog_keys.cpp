/*
 * Builds the trust store from the build's key list on the first call and hands out that one
 * instance afterwards.
 */
#include "core/catalog/catalog_keys.h"

#include <vector>

#include "qox/catalog_keys_setting.h"

namespace qox::core {

const CatalogTrustStore& catalogKeys() {
  // A local static is initialised once even with concurrent first calls. If a duplicate kid makes
  // the constructor throw, the next call tries again.
  static const CatalogTrustStore store = [] {
    std::vector<TrustedCatalogKey> keys;
    for (const auto& key : build::kCatalogKeys) {
      keys.push_back(TrustedCatalogKey::p256(key.kid, key.issuer, key.trustDomain, key.x, key.y));
    }
    return CatalogTrustStore(std::move(keys));
  }();
  return store;
}

}  // namespace qox::core
