#pragma once

#include "core/catalog/catalog_trust_store.h"

namespace qox::core {

// The catalog signing keys this build trusts (the build setting QOX_CATALOG_KEYS): the
// catalog key "qox-catalog-2026-09" and the spare "qox-catalog-2026-11-spare", each trusted
// for issuer "qox" and the service's trust domain.
const CatalogTrustStore& catalogKeys();

}  // namespace qox::core
