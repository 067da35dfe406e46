#pragma once

#include <string>

#include "core/runtime/domain_error.h"

namespace qox::core {

// A catalog document that does not have the catalog's shape. Text form:
// "ManifestFormatException: " followed by the message. Refused signatures are a kind of it.
class ManifestFormatException : public DomainError {
 public:
  explicit ManifestFormatException(std::string message);
};

}  // namespace qox::core
