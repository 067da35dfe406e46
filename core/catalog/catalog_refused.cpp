/*
 * Gives each refusal reason its name and builds the exception that carries it. The name serves as
 * the error's leading text, while the enumerator is kept beside it so that callers can branch on
 * reason() without parsing text.
 */
#include "core/catalog/catalog_refused.h"

#include <utility>

namespace qox::core {

std::string_view catalogRefusalName(CatalogRefusal reason) {
  switch (reason) {
    case CatalogRefusal::size:
      return "size";
    case CatalogRefusal::encoding:
      return "encoding";
    case CatalogRefusal::encodingUtf8:
      return "encodingUtf8";
    case CatalogRefusal::header:
      return "header";
    case CatalogRefusal::algorithm:
      return "algorithm";
    case CatalogRefusal::unknownKey:
      return "unknownKey";
    case CatalogRefusal::curve:
      return "curve";
    case CatalogRefusal::signature:
      return "signature";
    case CatalogRefusal::payloadJson:
      return "payloadJson";
    case CatalogRefusal::identity:
      return "identity";
    case CatalogRefusal::number:
      return "number";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new reason has no name here.
  return "unknown";
}

std::string toString(CatalogRefusal reason) {
  return "CatalogRefusal." + std::string(catalogRefusalName(reason));
}

CatalogRefused::CatalogRefused(CatalogRefusal reason, std::string message)
    : DomainError(std::string(catalogRefusalName(reason)), std::move(message)), _reason(reason) {}

}  // namespace qox::core
