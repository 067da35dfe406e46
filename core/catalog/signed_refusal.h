#pragma once

#include <optional>
#include <string_view>

#include "core/catalog/catalog_trust_store.h"
#include "core/runtime/time.h"

namespace qox::core {

// When, by the service's signed word, a refusal was issued for this very subscription: the
// "issuedAt" of a refusal statement (typ "qox-refusal+jws", the refusal limit profile) whose
// issuer and trust domain are the signing key's, whose purpose is the one asked for, whose
// "subIdHash" is the lower-case hex SHA-256 of `subId`, whose issuedAt < expiresAt, and whose
// window, widened by one hour on each side, holds `now`. None for anything else, without
// raising for a bad or foreign statement; errors other than CatalogRefused propagate.

// A 403: purpose "subscription-inactive".
std::optional<WallTime> signedInactiveRefusalAt(std::string_view compact,
                                                const CatalogTrustStore& trustStore,
                                                std::string_view subId, WallTime now);

// A 404: purpose "subscription-not-found".
std::optional<WallTime> signedNotFoundAt(std::string_view compact,
                                         const CatalogTrustStore& trustStore,
                                         std::string_view subId, WallTime now);

}  // namespace qox::core
