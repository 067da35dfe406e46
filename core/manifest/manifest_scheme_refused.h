#pragma once

#include <string>
#include <utility>

#include "core/runtime/format_error.h"

namespace qox::core {

// A manifest URL or redirect target that is not https.
class ManifestSchemeRefused : public FormatError {
 public:
  explicit ManifestSchemeRefused(std::string message) : FormatError(std::move(message)) {}
};

}  // namespace qox::core
