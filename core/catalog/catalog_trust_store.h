#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/trusted_catalog_key.h"

namespace qox::core {

// The trusted catalog keys, indexed by kid; immutable and cheap to copy. An empty store puts
// the manifest client in unsigned mode.
class CatalogTrustStore {
 public:
  CatalogTrustStore();
  // Indexes the keys in list order. A kid seen twice throws FormatError
  // ("FormatException: trusted key: duplicate kid").
  explicit CatalogTrustStore(std::vector<TrustedCatalogKey> keys);

  // The key for a kid, or null.
  const TrustedCatalogKey* find(std::string_view kid) const;
  bool isEmpty() const noexcept { return _keys->empty(); }
  std::size_t size() const noexcept { return _keys->size(); }

 private:
  std::shared_ptr<const std::map<std::string, TrustedCatalogKey, std::less<>>> _keys;
};

}  // namespace qox::core
