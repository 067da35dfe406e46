#pragma once

#include <string>
#include <string_view>

#include "core/runtime/domain_error.h"

namespace qox::core {

// Why a signed statement (catalog, refusal, protected header) was refused.
enum class CatalogRefusal {
  size,
  encoding,
  encodingUtf8,
  header,
  algorithm,
  unknownKey,
  curve,
  signature,
  payloadJson,
  identity,
  number,
};

// The member's name: "payloadJson".
std::string_view catalogRefusalName(CatalogRefusal reason);
// The text form of the member: "CatalogRefusal.payloadJson".
std::string toString(CatalogRefusal reason);

// The error of every check of the signed-catalog pipeline. Its text form is the reason's
// name, a colon, a blank and the message: "payloadJson: duplicate key in an object".
class CatalogRefused : public DomainError {
 public:
  CatalogRefused(CatalogRefusal reason, std::string message);

  CatalogRefusal reason() const noexcept { return _reason; }

 private:
  CatalogRefusal _reason;
};

}  // namespace qox::core
