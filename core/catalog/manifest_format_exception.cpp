/*
 * Passes the fixed type name to DomainError along with the caller's message.
 */
#include "core/catalog/manifest_format_exception.h"

#include <utility>

namespace qox::core {

ManifestFormatException::ManifestFormatException(std::string message)
    : DomainError("ManifestFormatException", std::move(message)) {}

}  // namespace qox::core
