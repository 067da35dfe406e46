#pragma once

#include "core/runtime/domain_error.h"

namespace qox::core {

// A 404 that the shown catalog says would be signed came without a believable signature. It counts
// as a transport failure, so mirrors are tried. Text "the server did not sign that the key is
// unknown".
class UnsignedNotFound : public DomainError {
 public:
  static constexpr const char* kText = "the server did not sign that the key is unknown";
  UnsignedNotFound();
};

}  // namespace qox::core
