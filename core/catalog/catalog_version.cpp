/*
 * Orders two versions of one catalog series, epoch first: epoch 2, sequence 9 is older than epoch
 * 3, sequence 1.
 */
#include "core/catalog/catalog_version.h"

namespace qox::core {

bool CatalogVersion::isOlderThan(const CatalogVersion& other) const {
  if (catalogId != other.catalogId) return false;
  if (securityEpoch != other.securityEpoch) return securityEpoch < other.securityEpoch;
  return catalogSequence < other.catalogSequence;
}

}  // namespace qox::core
