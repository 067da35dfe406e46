#pragma once

#include "core/runtime/domain_error.h"

namespace qox::core {

// A 403 that the shown catalog says would be signed came without a believable signature. It counts
// as a transport failure, so mirrors are tried. Text "the server refused access without a
// signature".
class UnsignedRefusal : public DomainError {
 public:
  static constexpr const char* kText = "the server refused access without a signature";
  UnsignedRefusal();
};

}  // namespace qox::core
