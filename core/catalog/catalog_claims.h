#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_refused.h"
#include "core/catalog/catalog_version.h"
#include "core/runtime/time.h"

namespace qox::core {

// The claims wrapped around a signed catalog document: who issued it, its anti-rollback
// version, when it was issued and until when it holds, and the catalog object itself.
class CatalogClaims {
 public:
  // Reads the claims in a fixed order and throws CatalogRefused (reason `payloadJson`) at the
  // first failure. Other payload keys are ignored; times are not compared with any clock.
  static CatalogClaims fromPayload(const nlohmann::ordered_json& payload);
  // The same, moving the catalog object out of the payload instead of copying it.
  static CatalogClaims fromPayload(nlohmann::ordered_json&& payload);

  const std::string& issuer() const noexcept { return _issuer; }
  const std::string& trustDomain() const noexcept { return _trustDomain; }
  const CatalogVersion& version() const noexcept { return _version; }
  WallTime issuedAt() const noexcept { return _issuedAt; }
  // None when the catalog does not expire.
  std::optional<WallTime> expiresAt() const noexcept { return _expiresAt; }
  // The catalog document, an object.
  const nlohmann::ordered_json& catalog() const noexcept { return *_catalog; }

 private:
  CatalogClaims() = default;
  static CatalogClaims read(const nlohmann::ordered_json& payload);

  std::string _issuer;
  std::string _trustDomain;
  CatalogVersion _version;
  WallTime _issuedAt{};
  std::optional<WallTime> _expiresAt;
  std::shared_ptr<const nlohmann::ordered_json> _catalog;
};

}  // namespace qox::core
