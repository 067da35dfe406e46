#pragma once

#include <string>
#include <utility>

#include "core/catalog/manifest_format_exception.h"

namespace qox::core {

// In signed mode: an unsigned answer, or an envelope that did not verify. The message begins
// "signed manifest refused: ".
class SignedManifestRefused : public ManifestFormatException {
 public:
  explicit SignedManifestRefused(std::string message)
      : ManifestFormatException(std::move(message)) {}
};

}  // namespace qox::core
